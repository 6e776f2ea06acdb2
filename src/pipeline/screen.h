#pragma once

#include <optional>
#include <string>

namespace vemlar::screen {

// A rectangle in display points (on X11 a point is a pixel of the root window).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// One window on screen.
struct ScreenWindow {
  Rect frame;
  std::optional<std::string> bundle_id;  // None when the application has no id, or an empty one.
  std::optional<std::string> title;      // None when the window has no title, or an empty one.
  std::string app_name;                  // May be empty.

  bool operator==(const ScreenWindow&) const = default;
};

}  // namespace vemlar::screen
