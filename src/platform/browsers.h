#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vemlar::platform {

enum class PageError {
  NoBus,       // The accessibility bus is off, so no browser can be asked.
  NoDocument,  // The browser shows no page that it tells of.
  TimedOut,
};

enum class Patience {
  Once,        // Asks once.
  UntilShown,  // Asks again until the browser shows its page or the wait is over.
};

// Reads what browsers show, through the desktop's accessibility interfaces.
class Browsers {
 public:
  virtual ~Browsers() = default;

  // The raw address of the page in the browser process `pid`'s active window. `window_title` finds
  // the window of a sandboxed browser, whose process the accessibility bus knows by another number.
  // Waits at most `wait`.
  [[nodiscard]] virtual core::Result<std::string, PageError> page_address(
      int pid, std::string_view window_title, std::chrono::milliseconds wait,
      Patience patience) = 0;

  // Asks the desktop to turn accessibility on for the toolkits, which browsers wait for before they
  // show their pages to it. False when it cannot.
  virtual bool enable_accessibility() = 0;
};

}  // namespace vemlar::platform
