#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

// Each thread that asks the X server gets a connection of its own, so that blocking readings on
// the blocking pool never wait for each other or for the windows of the main thread.
namespace vemlar::platform::x11 {

using Display = ::_XDisplay;
using XID = unsigned long;

// This thread's connection to the display that DISPLAY names; null when there is none.
[[nodiscard]] Display* thread_display();

// Notes the X errors of this thread's connection from its making to its `failed()`, which waits
// for the server to have answered every request before it. A window may go between two requests.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  [[nodiscard]] bool failed();

 private:
  Display* display_;
  bool outer_failed_;
};

[[nodiscard]] XID atom(Display* display, const char* name);

// A property of 32-bit items (Xlib hands them out as longs); empty when it is missing.
[[nodiscard]] std::vector<unsigned long> cardinals(Display* display, XID window, const char* name);
// A property of 8-bit items with its type; none when it is missing.
[[nodiscard]] std::optional<std::string> bytes(Display* display, XID window, const char* name,
                                               XID* type = nullptr);

}  // namespace vemlar::platform::x11
