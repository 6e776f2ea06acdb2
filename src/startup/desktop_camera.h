#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "pipeline/pipeline.h"
#include "platform/linux/desktop_session.h"
#include "platform/screen_permission.h"
#include "platform/windows.h"

namespace vemlar::platform {
class PortalCastSource;
}

namespace vemlar::runtime {

// Screenshots of the displays, labelled by the text read in them: of the X displays, or on GNOME's
// Wayland desktop of the screen casts that its portal gives once the person has let it. It must
// outlive the cameras it hands out.
class DesktopCamera {
 public:
  // `data_dir` keeps the person's answer to the desktop's question, where it asks one.
  DesktopCamera(platform::SessionKind session,
                const std::optional<std::filesystem::path>& data_dir);
  ~DesktopCamera();
  DesktopCamera(const DesktopCamera&) = delete;
  DesktopCamera& operator=(const DesktopCamera&) = delete;

  // `windows` tells whether the X screen may be recorded; it must outlive the camera too.
  [[nodiscard]] pipeline::Camera camera(platform::Windows& windows);
  // Where the desktop asks the person before the screen is recorded: their answer. Else none.
  [[nodiscard]] std::shared_ptr<platform::ScreenPermission> permission() const;

 private:
  struct Backends;
  // Made at the first picture: an agent that never takes one never touches them.
  Backends& backends();

  // One for the screenshots and the live video alike: the desktop shares one cast between them.
  std::shared_ptr<platform::PortalCastSource> casts_;
  std::once_flag made_;
  std::unique_ptr<Backends> backends_;
};

}  // namespace vemlar::runtime
