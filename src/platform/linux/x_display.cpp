#include "platform/linux/x_display.h"

#include <mutex>

// Last, because their macros take many ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vemlar::platform::x11 {
namespace {

struct ThreadConnection {
  ~ThreadConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display = nullptr;
  bool failed = false;  // An error came since the last trap began.
};

thread_local ThreadConnection connection;

XErrorHandler previous_handler = nullptr;

// Errors of the sensors' own connections are noted; the others go to the handler that was there
// before, such as the toolkit's.
int on_error(Display* display, XErrorEvent* event) {
  if (display == connection.display) {
    connection.failed = true;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

}  // namespace

Display* thread_display() {
  if (connection.display != nullptr) return connection.display;
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_error); });
  connection.display = XOpenDisplay(nullptr);
  return connection.display;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_failed_(connection.failed) {
  XSync(display_, False);
  connection.failed = false;
}

ErrorTrap::~ErrorTrap() { connection.failed = outer_failed_ || connection.failed; }

bool ErrorTrap::failed() {
  XSync(display_, False);
  return connection.failed;
}

XID atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

namespace {

struct Property {
  ~Property() {
    if (data != nullptr) XFree(data);
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
};

bool read_property(Display* display, XID window, const char* name, Property& property) {
  unsigned long left = 0;
  // 1 MiB of 32-bit items at most: more than any window list or title needs.
  return XGetWindowProperty(display, window, atom(display, name), 0, 1L << 18, False,
                            AnyPropertyType, &property.type, &property.format, &property.count,
                            &left, &property.data) == Success &&
         property.type != None;
}

}  // namespace

std::vector<unsigned long> cardinals(Display* display, XID window, const char* name) {
  Property property;
  if (!read_property(display, window, name, property) || property.format != 32) return {};
  const auto* items = reinterpret_cast<const unsigned long*>(property.data);
  return {items, items + property.count};
}

std::optional<std::string> bytes(Display* display, XID window, const char* name, XID* type) {
  Property property;
  if (!read_property(display, window, name, property) || property.format != 8) {
    return std::nullopt;
  }
  if (type != nullptr) *type = property.type;
  return std::string(reinterpret_cast<const char*>(property.data), property.count);
}

}  // namespace vemlar::platform::x11
