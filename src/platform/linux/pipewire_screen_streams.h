#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/screen_cast.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/screen_stream.h"

namespace vemlar::platform {

// One monitor of a screen cast being sent live.
class PipeWireScreenStream : public ScreenStream {
 public:
  // Why no frame comes any more (the cast ended or failed, or sent a frame that does not fit);
  // nothing while it runs. Also written to the log, once.
  [[nodiscard]] virtual std::optional<std::string> ended() const = 0;
};

// Live video of the monitors of a screen cast (GNOME's Wayland desktop). Each stream holds the
// cast open while it lives, shares it with the still capture, and on a thread of its own scales
// the monitor's pictures as the cast sends them (mutter sends one when the screen changed) to the
// video size, at most `fps` a second, with the pointer drawn in when the cast sends it apart. The
// callback runs on a second thread (FrameHandoff). Frames come from a pool of 5 per stream.
class PipeWireScreenStreams final : public ScreenStreams {
 public:
  explicit PipeWireScreenStreams(std::shared_ptr<CastSource> source);

  // Xwayland's monitors, as PipeWireScreenCapture lists them. Never opens a cast.
  std::vector<Rect> displays() override;
  // Streams are PipeWireScreenStream.
  core::Result<std::unique_ptr<ScreenStream>, std::string> start(uint32_t display, uint32_t width,
                                                                 uint32_t height, uint32_t fps,
                                                                 FrameCallback callback) override;

 private:
  std::shared_ptr<CastSource> source_;
  X11ScreenCapture xwayland_;
};

}  // namespace vemlar::platform
