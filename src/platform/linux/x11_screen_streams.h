#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/linux/x11_screen_capture.h"
#include "platform/screen_stream.h"

namespace vemlar::platform {

// Live video of the X displays of $DISPLAY (the RandR monitors of the still capture's list, in
// its order). Each stream has a thread and an XCB connection of its own; it grabs the monitor's
// rectangle of the root window through shared memory, scales it to the video size, blends the
// pointer in and delivers the frame only when XDamage, a pointer move or a new cursor says that
// the picture changed: a change is grabbed when XDamage reports it, at most once a frame
// interval. The callback runs on a second thread (FrameHandoff), so that the next grab goes on
// while it works on a frame. Frames come from a pool of 5 per stream.
class X11ScreenStreams final : public ScreenStreams {
 public:
  std::vector<Rect> displays() override;
  core::Result<std::unique_ptr<ScreenStream>, std::string> start(uint32_t display, uint32_t width,
                                                                 uint32_t height, uint32_t fps,
                                                                 FrameCallback callback) override;

 private:
  X11ScreenCapture list_;
};

// The two stages of a stream: the grab thread offers each frame, and a thread of the handoff's own
// runs the callback on it. At most one frame waits: a newer one takes its place and the older goes
// back to its pool, so the callback never falls more than one frame behind the screen. Frames
// reach the callback in the order offered, one at a time.
class FrameHandoff {
 public:
  explicit FrameHandoff(FrameCallback callback);
  // Stops.
  ~FrameHandoff();
  FrameHandoff(const FrameHandoff&) = delete;
  FrameHandoff& operator=(const FrameHandoff&) = delete;

  // Never waits for the callback; ignored once stopped.
  void offer(FramePtr frame);
  // Lets the waiting frame go, waits for a callback in progress and ends the thread; nothing is
  // delivered after it returns.
  void stop();
  // Frames that were let go unseen because a newer one came.
  [[nodiscard]] uint64_t replaced() const;
  // Whether stop has begun.
  [[nodiscard]] bool stopped() const;

 private:
  void run();

  FrameCallback callback_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  FramePtr waiting_;
  bool stop_ = false;
  uint64_t replaced_ = 0;
  std::jthread thread_;
};

// Scales a picture of 4 bytes a pixel (blue, green, red, any) into the frame at the frame's size,
// with every pixel's fourth byte 255 (X and a cast may leave it 0).
void scale_opaque(const uint8_t* picture, size_t bytes_per_row, uint32_t width, uint32_t height,
                  StreamFrame& out);

// Draws an ARGB cursor (premultiplied, as XFixes gives it) onto a BGRA picture that is the screen
// scaled by `scale_x` and `scale_y`, with the cursor's top-left corner at (x, y) of the screen. The
// cursor is scaled with the picture (nearest pixel); the parts outside the picture are left out.
// Drawing after scaling spares the copy of the whole screen that drawing before it would need.
void blend_cursor(uint8_t* picture, uint32_t width, uint32_t height, size_t bytes_per_row,
                  const uint32_t* cursor, uint32_t cursor_width, uint32_t cursor_height, int64_t x,
                  int64_t y, double scale_x = 1.0, double scale_y = 1.0);

}  // namespace vemlar::platform
