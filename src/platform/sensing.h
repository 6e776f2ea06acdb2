#pragma once

#include <functional>
#include <string>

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
  // The session and the source each sensor reads, in a few words for the start line.
  std::function<std::string()> describe = [] { return std::string("unknown"); };
};

}  // namespace vemlar::platform
