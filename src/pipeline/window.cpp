#include "pipeline/window.h"

#include <fmt/core.h>

namespace vemlar::window {

std::string text(const WindowError& error) {
  if (std::holds_alternative<NoActiveWindow>(error)) return "no active window";
  if (const auto* failed = std::get_if<QueryFailed>(&error)) {
    return fmt::format("active-window query failed: {}", failed->detail);
  }
  return "active-window detection is not supported on this platform";
}

}  // namespace vemlar::window
