#include "runtime/desktop_camera.h"

#include "pipeline/label_read.h"
#include "platform/linux/linux_power_state.h"
#include "platform/linux/tesseract_reader.h"
#include "platform/linux/x11_screen_capture.h"

namespace vemlar::runtime {

struct DesktopCamera::Backends {
  platform::X11ScreenCapture screens;
  platform::LinuxPowerState power;
  platform::TesseractReader reader;
};

DesktopCamera::DesktopCamera() : backends_(std::make_unique<Backends>()) {}
DesktopCamera::~DesktopCamera() = default;

pipeline::Camera DesktopCamera::camera(platform::Windows& windows) {
  Backends& parts = *backends_;
  pipeline::Camera camera;
  camera.capture = [&parts] { return capture::capture_raw_all(parts.screens); };
  camera.permitted = [&windows] { return window::screen_recording_permitted(windows); };
  camera.label = [&parts](std::string_view jpeg, const std::optional<std::string>& app,
                          const std::optional<std::string>& host) {
    return capture::label::read(jpeg, app, host, parts.power, parts.reader);
  };
  return camera;
}

}  // namespace vemlar::runtime
