#pragma once

#include "platform/linux/atspi_browsers.h"
#include "platform/linux/gnome_shell_windows.h"
#include "platform/linux/session_lock.h"
#include "platform/linux/x_idle.h"
#include "platform/linux/x_windows.h"
#include "platform/sensing.h"

namespace vemlar::platform {

// The desktop's real windows, input count, lock screen and browsers.
struct LinuxSensing {
  XWindows x_windows;
  GnomeShellWindows shell_windows;
  // On GNOME's Wayland desktop only the shell knows the windows of Wayland programs.
  Windows& windows = is_gnome_wayland_session() ? static_cast<Windows&>(shell_windows) : x_windows;
  XInputIdle idle;
  SessionLock screen_lock;
  AtspiBrowsers browsers;

  Sensing sensing() { return {windows, idle, screen_lock, browsers}; }
};

}  // namespace vemlar::platform
