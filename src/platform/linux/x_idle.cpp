#include "platform/linux/x_idle.h"

#include "platform/linux/x_display.h"

// Last, because their macros take many ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vemlar::platform {

core::Result<std::chrono::milliseconds, std::string> XInputIdle::idle_time() {
  Display* const display = x11::thread_display();
  if (display == nullptr) return core::fail(std::string("idle time unknown: no X display"));
  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(display, &event_base, &error_base) == 0) {
    return core::fail(std::string("idle time unknown: the X server has no screen saver extension"));
  }
  XScreenSaverInfo* const info = XScreenSaverAllocInfo();
  if (info == nullptr) return core::fail(std::string("idle time unknown: out of memory"));
  const Status asked = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
  const unsigned long idle_ms = info->idle;
  XFree(info);
  if (asked == 0) return core::fail(std::string("idle time unknown: the X server did not answer"));
  return std::chrono::milliseconds(idle_ms);
}

}  // namespace vemlar::platform
