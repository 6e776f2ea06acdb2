#pragma once

#include "platform/browsers.h"
#include "platform/idle.h"
#include "platform/screen_lock.h"
#include "platform/windows.h"

namespace vemlar::platform {

// What the agent reads of the person's desktop.
struct Sensing {
  Windows& windows;
  InputIdle& idle;
  ScreenLock& screen_lock;
  Browsers& browsers;
};

}  // namespace vemlar::platform
