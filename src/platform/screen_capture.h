#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/geometry.h"

namespace vemlar::platform {

// One display's picture as the system hands it over, before any check.
struct ScreenImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytes_per_row = 0;
  uint32_t bits_per_pixel = 0;
  uint32_t bits_per_component = 0;
  bool blue_green_red = true;  // Each pixel's bytes in memory: blue, green, red, then one more.
  std::vector<uint8_t> data;   // Rows of `bytes_per_row`.
};

// Still pictures of the displays. Blocking, and safe to call from several threads at once.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The displays in pixels of the whole desktop, the primary one first; empty without a desktop.
  [[nodiscard]] virtual std::vector<Rect> displays() = 0;
  // The error is a message for the log.
  [[nodiscard]] virtual core::Result<ScreenImage, std::string> grab(const Rect& display) = 0;
  // Takes back the bytes of an image it gave, for a later grab to fill instead of fresh memory
  // (which costs a page fault a page). Without this a screen capture simply drops them.
  virtual void recycle(std::vector<uint8_t> bytes) { (void)bytes; }
};

}  // namespace vemlar::platform
