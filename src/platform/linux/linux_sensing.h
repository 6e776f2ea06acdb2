#pragma once

#include "platform/linux/atspi_browsers.h"
#include "platform/linux/session_lock.h"
#include "platform/linux/x_idle.h"
#include "platform/linux/x_windows.h"
#include "platform/sensing.h"

namespace vemlar::platform {

// The desktop's real windows, input count, lock screen and browsers.
struct LinuxSensing {
  XWindows windows;
  XInputIdle idle;
  SessionLock screen_lock;
  AtspiBrowsers browsers;

  Sensing sensing() { return {windows, idle, screen_lock, browsers}; }
};

}  // namespace vemlar::platform
