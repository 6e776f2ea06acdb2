#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/geometry.h"

namespace vemlar::platform {

// One captured frame of a live stream: B, G, R, A bytes, alpha 255. It belongs to its stream's
// pool and goes back there when the last holder lets go, so holding many stalls the capture.
struct StreamFrame {
  std::vector<uint8_t> pixels;  // Rows of `bytes_per_row`; may be empty when it could not be read.
  uint32_t width = 0;
  uint32_t height = 0;
  size_t bytes_per_row = 0;
  int64_t grabbed_at_ns = 0;  // steady clock, when the grab began: the frame's age
};
using FramePtr = std::shared_ptr<StreamFrame>;

// Called on a thread of the stream's own, one frame at a time. A slow callback does not hold up the
// grab: while it runs, at most one newer frame waits, and a later one replaces it.
using FrameCallback = std::function<void(FramePtr)>;

// A display being captured; dropping it stops the capture and waits for its thread.
class ScreenStream {
 public:
  virtual ~ScreenStream() = default;
  // Where the display lies on the desktop, in pixels.
  [[nodiscard]] virtual Rect bounds() const = 0;
};

// Live video of the displays: at most `fps` frames a second, scaled to the size asked, delivered
// only when the picture or the pointer changed.
class ScreenStreams {
 public:
  virtual ~ScreenStreams() = default;

  // The displays in pixels of the whole desktop; a display's id is its place in this list.
  [[nodiscard]] virtual std::vector<Rect> displays() = 0;
  // Blocks until the first frame has come or 5 s have passed. Errors: "display not found",
  // "start: " + the reason, "start: timed out".
  [[nodiscard]] virtual core::Result<std::unique_ptr<ScreenStream>, std::string> start(
      uint32_t display, uint32_t width, uint32_t height, uint32_t fps, FrameCallback callback) = 0;
};

}  // namespace vemlar::platform
