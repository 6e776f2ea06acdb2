#pragma once

#include "platform/screen_capture.h"

namespace vemlar::platform {

// The X displays of $DISPLAY, by their RandR monitors, taken through shared memory where the
// server allows it. One XCB connection of its own serves every thread in turn; X errors come back
// as replies on it, so nothing here touches Xlib's process-wide error handler (which GDK owns).
class X11ScreenCapture final : public ScreenCapture {
 public:
  std::vector<Rect> displays() override;
  core::Result<ScreenImage, std::string> grab(const Rect& display) override;
  // Keeps the largest bytes given back, one lot, for the next grab.
  void recycle(std::vector<uint8_t> bytes) override;
};

// The monitors as the desktop lists them, in the order they are offered: primary first, each place
// once, and none that holds another one (an X server may list its whole screen beside them).
// At most 16.
struct RandrMonitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
  bool operator==(const RandrMonitor&) const = default;
};
[[nodiscard]] std::vector<RandrMonitor> choose_monitors(std::vector<RandrMonitor> listed);

}  // namespace vemlar::platform
