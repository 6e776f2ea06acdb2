#include "startup/desktop_camera.h"

#include "pipeline/label_read.h"
#include "platform/linux/linux_power_state.h"
#include "platform/linux/tesseract_reader.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_screen_streams.h"

namespace vemlar::runtime {

struct DesktopCamera::Backends {
  platform::X11ScreenCapture screens;
  platform::LinuxPowerState power;
  platform::TesseractReader reader;
};

DesktopCamera::DesktopCamera() = default;
DesktopCamera::~DesktopCamera() = default;

DesktopCamera::Backends& DesktopCamera::backends() {
  std::call_once(made_, [this] { backends_ = std::make_unique<Backends>(); });
  return *backends_;
}

pipeline::Camera DesktopCamera::camera(platform::Windows& windows) {
  pipeline::Camera camera;
  // In the screen's own byte order: the JPEG encoder reads it as it is.
  camera.capture = [this] {
    return capture::capture_raw_all(backends().screens, capture::Channels::Bgrx);
  };
  camera.live_capture = [this] {
    return capture::capture_raw_live(backends().screens, capture::Channels::Bgrx);
  };
  camera.streams = std::make_shared<platform::X11ScreenStreams>();
  camera.permitted = [&windows] { return window::screen_recording_permitted(windows); };
  camera.label = [this](std::string_view jpeg, const std::optional<std::string>& app,
                        const std::optional<std::string>& host) {
    Backends& parts = backends();
    return capture::label::read(jpeg, app, host, parts.power, parts.reader);
  };
  return camera;
}

}  // namespace vemlar::runtime
