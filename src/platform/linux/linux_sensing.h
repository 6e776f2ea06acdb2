#pragma once

#include <string>

#include <fmt/format.h>

#include "platform/linux/atspi_browsers.h"
#include "platform/linux/desktop_session.h"
#include "platform/linux/gnome_shell_windows.h"
#include "platform/linux/mutter_idle.h"
#include "platform/linux/session_lock.h"
#include "platform/linux/x_idle.h"
#include "platform/linux/x_windows.h"
#include "platform/sensing.h"

namespace vemlar::platform {

// The desktop's real windows, input count, lock screen and browsers, as the session offers them.
struct LinuxSensing {
  SessionKind session = read_session();
  XWindows x_windows;
  GnomeShellWindows shell_windows;
  // On GNOME's Wayland desktop only the shell knows the windows of Wayland programs.
  Windows& windows =
      session == SessionKind::GnomeWayland ? static_cast<Windows&>(shell_windows) : x_windows;
  XInputIdle x_idle;
  MutterInputIdle mutter_idle;
  SessionLock screen_lock;
  AtspiBrowsers browsers;

  // Mutter's count on GNOME's Wayland, where the X server sees no input; the X server's elsewhere.
  InputIdle& idle() {
    if (session == SessionKind::GnomeWayland) return mutter_idle;
    return x_idle;
  }

  // "gnome-wayland idle=mutter lock=logind+gnome-screensaver": the session and what each sensor
  // reads from now.
  std::string describe() {
    const char* const idle_source =
        session == SessionKind::GnomeWayland ? "mutter" : "xscreensaver";
    return fmt::format("{} idle={} lock={}", name(session),
                       idle().idle_time() ? idle_source : "none", screen_lock.sources());
  }

  Sensing sensing() {
    return {windows, idle(), screen_lock, browsers, [this] { return describe(); }};
  }
};

}  // namespace vemlar::platform
