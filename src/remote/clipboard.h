#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/remote_desk.h"

namespace vemlar::remote::clipboard {

// Plain text copied on either side reaches the other, and never comes back to where it came from.
class Clipboard {
 public:
  // Takes the clipboard's change count now, so that what was copied before is never sent.
  explicit Clipboard(platform::Clipboard& desk);

  void put(std::string text);
  // The clipboard's text when someone else changed it since the last call or put.
  [[nodiscard]] std::optional<std::string> changed();

 private:
  platform::Clipboard& desk_;
  uint64_t last_change_ = 0;
};

}  // namespace vemlar::remote::clipboard
