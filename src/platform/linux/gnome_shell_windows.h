#pragma once

#include "platform/windows.h"

namespace vemlar::platform {

// Where the agent's GNOME Shell extension answers on the session bus.
inline constexpr const char* kFrontWindowName = "com.halvoco.vemlar.FrontWindow";
inline constexpr const char* kFrontWindowPath = "/com/halvoco/vemlar/FrontWindow";
inline constexpr const char* kFrontWindowInterface = "com.halvoco.vemlar.FrontWindow1";

// The windows as GNOME Shell knows them, Wayland's and Xwayland's alike, told by the agent's own
// extension. Wayland windows have no X id, so the application is named from what the shell says of
// each window: its GTK application id, class, program and the shell's own match.
class GnomeShellWindows final : public Windows {
 public:
  core::Result<AppWindow, WindowsError> front() override;
  std::optional<std::vector<AppWindow>> on_screen() override;
  std::vector<AppWindow> applications() override;
  core::Result<WindowCounts, WindowsError> counts() override;
  // Not yet: the X server of a Wayland desktop holds no picture of the screen.
  bool may_capture() override { return false; }
  // The shell tells them to the agent's extension, and the extension to the agent.
  bool may_read_titles() override { return true; }
};

}  // namespace vemlar::platform
