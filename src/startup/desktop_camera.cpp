#include "startup/desktop_camera.h"

#include <atomic>

#include "core/log.h"
#include "pipeline/label_read.h"
#include "platform/linux/linux_power_state.h"
#include "platform/linux/pipewire_screen_capture.h"
#include "platform/linux/pipewire_screen_streams.h"
#include "platform/linux/portal_screen_cast.h"
#include "platform/linux/tesseract_reader.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_screen_streams.h"

namespace vemlar::runtime {

struct DesktopCamera::Backends {
  explicit Backends(const std::shared_ptr<platform::PortalCastSource>& casts) {
    if (casts) {
      screens = std::make_unique<platform::PipeWireScreenCapture>(casts);
    } else {
      screens = std::make_unique<platform::X11ScreenCapture>();
    }
  }

  std::unique_ptr<platform::ScreenCapture> screens;
  platform::LinuxPowerState power;
  platform::TesseractReader reader;
};

DesktopCamera::DesktopCamera(platform::SessionKind session,
                             const std::optional<std::filesystem::path>& data_dir) {
  // X sees only a black root there: the frames come from the desktop's screen casts.
  if (session == platform::SessionKind::GnomeWayland && data_dir) {
    casts_ =
        std::make_shared<platform::PortalCastSource>(*data_dir, platform::desktop_cast_portal());
  }
}

DesktopCamera::~DesktopCamera() = default;

DesktopCamera::Backends& DesktopCamera::backends() {
  std::call_once(made_, [this] { backends_ = std::make_unique<Backends>(casts_); });
  return *backends_;
}

std::shared_ptr<platform::ScreenPermission> DesktopCamera::permission() const { return casts_; }

pipeline::Camera DesktopCamera::camera(platform::Windows& windows) {
  pipeline::Camera camera;
  // In the screen's own byte order: the JPEG encoder reads it as it is.
  camera.capture = [this] {
    return capture::capture_raw_all(*backends().screens, capture::Channels::Bgrx);
  };
  camera.live_capture = [this] {
    return capture::capture_raw_live(*backends().screens, capture::Channels::Bgrx);
  };
  if (casts_) {
    camera.streams = std::make_shared<platform::PipeWireScreenStreams>(casts_);
    camera.permitted = [casts = casts_] {
      const platform::ScreenPermit permit = casts->state();
      // Told once for each state: the loop asks at every screenshot moment.
      static std::atomic<platform::ScreenPermit> told = platform::ScreenPermit::Granted;
      if (permit != platform::ScreenPermit::Granted && told.exchange(permit) != permit) {
        core::log("no screenshot: screen permission {}", platform::text(permit));
      }
      if (permit == platform::ScreenPermit::Granted) told = permit;
      return permit == platform::ScreenPermit::Granted;
    };
  } else {
    camera.streams = std::make_shared<platform::X11ScreenStreams>();
    camera.permitted = [&windows] { return window::screen_recording_permitted(windows); };
  }
  camera.label = [this](std::string_view jpeg, const std::optional<std::string>& app,
                        const std::optional<std::string>& host) {
    Backends& parts = backends();
    return capture::label::read(jpeg, app, host, parts.power, parts.reader);
  };
  return camera;
}

}  // namespace vemlar::runtime
