#pragma once

#include <optional>
#include <string>
#include <variant>

namespace vemlar::window {

// The frontmost application and its window.
struct ActiveWindow {
  std::string app_name;                  // "unknown" when the application has no name.
  std::optional<std::string> bundle_id;  // An empty id stays an empty text.
  std::optional<std::string> title;

  bool operator==(const ActiveWindow&) const = default;
};

struct NoActiveWindow {
  bool operator==(const NoActiveWindow&) const = default;
};
struct QueryFailed {
  std::string detail;
  bool operator==(const QueryFailed&) const = default;
};
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};

// Why the front window could not be told.
using WindowError = std::variant<NoActiveWindow, QueryFailed, Unsupported>;

[[nodiscard]] std::string text(const WindowError& error);

}  // namespace vemlar::window
