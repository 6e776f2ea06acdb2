#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/linux/screen_cast.h"

struct spa_buffer;

namespace vemlar::platform {

// One monitor's picture as the cast last sent it: blue, green, red and one byte more per pixel,
// rows of 4 x width bytes.
struct CastPicture {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t received_ns = 0;  // steady clock
};

// The pointer as the cast's metadata draws it: premultiplied ARGB words, its top-left corner at
// (x, y) of the monitor.
struct CastCursor {
  std::vector<uint32_t> argb;
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t x = 0;
  int64_t y = 0;
  // Off the monitor or hidden. Its picture is kept: the cast sends it only when it changes, not
  // when the pointer comes back.
  bool hidden = false;
};

// What a monitor's stream shows now; `sequence` grows with every change of either part.
struct CastView {
  std::shared_ptr<const CastPicture> picture;
  std::shared_ptr<const CastCursor> cursor;  // only when the cast sends the pointer apart
  uint64_t sequence = 0;
};

// How the bytes of one frame lie in a buffer that another process filled.
struct FrameLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t stride = 0;      // bytes from one row to the next
  bool red_first = false;  // RGBx or RGBA rather than BGRx or BGRA
};

// The part of the frame that shows the monitor, when the cast crops.
struct FrameCrop {
  int64_t x = 0;
  int64_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Copies the frame's pixels (or the crop's) out of `bytes` into `out` as blue, green, red, X,
// checking first that every row lies inside `bytes`. The error names what did not fit.
[[nodiscard]] core::Result<void, std::string> read_frame(std::span<const uint8_t> bytes,
                                                         const FrameLayout& layout,
                                                         const std::optional<FrameCrop>& crop,
                                                         CastPicture& out);

// The pointer that a buffer's metadata tells of, given the one before (null at first): nothing when
// it tells of none, a null pointer when what it tells cannot be read. The cast sends the pointer's
// picture only when it changes: neither when the pointer comes back to the monitor nor, should
// the buffer that carried it be lost, ever again. So the picture is kept while the pointer is away,
// and until one comes a plain arrow shows where it is.
[[nodiscard]] std::optional<std::shared_ptr<CastCursor>> read_cursor(
    spa_buffer* buffer, const std::shared_ptr<const CastCursor>& last);

// The readers of one open screen cast over PipeWire: a thread loop of its own, one PipeWire stream
// per monitor from the first time it is asked for, and the latest picture of each. It holds the
// cast open while it lives; the still and the live capture of the same cast share one reader.
class CastReader {
 public:
  using Clock = std::chrono::steady_clock;

  // The reader of the session, made at the first call. The error is for the log.
  [[nodiscard]] static core::Result<std::shared_ptr<CastReader>, std::string> of(
      std::shared_ptr<CastSession> session);
  ~CastReader();
  CastReader(const CastReader&) = delete;
  CastReader& operator=(const CastReader&) = delete;

  [[nodiscard]] const std::vector<CastStream>& streams() const;
  // The place in streams() of the monitor at `bounds`.
  [[nodiscard]] std::optional<size_t> find(const Rect& bounds) const;

  // What the stream shows once it is newer than `after` (0: any picture), reading the stream
  // from now on if it was not read yet; an error when the stream ended or failed, when
  // `deadline` passes, or when `cancel` is raised (its error is then "cancelled").
  [[nodiscard]] core::Result<CastView, std::string> wait(size_t stream, uint64_t after,
                                                         Clock::time_point deadline,
                                                         const std::atomic<bool>* cancel = nullptr);
  // Wakes every wait, for a caller that has raised its `cancel`.
  void wake_all();

  struct Loop;

 private:
  explicit CastReader(std::shared_ptr<CastSession> session);

  std::shared_ptr<CastSession> session_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace vemlar::platform
