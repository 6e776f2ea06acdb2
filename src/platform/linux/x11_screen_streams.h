#pragma once

#include "platform/linux/x11_screen_capture.h"
#include "platform/screen_stream.h"

namespace vemlar::platform {

// Live video of the X displays of $DISPLAY (the RandR monitors of the still capture's list, in
// its order). Each stream has a thread and an XCB connection of its own; it grabs the monitor's
// rectangle of the root window through shared memory, blends the pointer in, scales to the video
// size and delivers the frame only when XDamage, a pointer move or a new cursor says that the
// picture changed. Frames come from a pool of 4 per stream.
class X11ScreenStreams final : public ScreenStreams {
 public:
  std::vector<Rect> displays() override;
  core::Result<std::unique_ptr<ScreenStream>, std::string> start(uint32_t display, uint32_t width,
                                                                 uint32_t height, uint32_t fps,
                                                                 FrameCallback callback) override;

 private:
  X11ScreenCapture list_;
};

// Draws an ARGB cursor (premultiplied, as XFixes gives it) onto a BGRA picture that is the screen
// scaled by `scale_x` and `scale_y`, with the cursor's top-left corner at (x, y) of the screen. The
// cursor is scaled with the picture (nearest pixel); the parts outside the picture are left out.
// Drawing after scaling spares the copy of the whole screen that drawing before it would need.
void blend_cursor(uint8_t* picture, uint32_t width, uint32_t height, size_t bytes_per_row,
                  const uint32_t* cursor, uint32_t cursor_width, uint32_t cursor_height, int64_t x,
                  int64_t y, double scale_x = 1.0, double scale_y = 1.0);

}  // namespace vemlar::platform
