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

#include <cstdint>
#include <vector>

namespace vemlar::screen {

// One byte a pixel of a width x height picture, row after row: a window's reason number, 0 for
// none.
struct Mask {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const Mask&) const = default;
};

// Paints the windows back to front onto a picture of the display, each with its reason number
// (`numbers` in the windows' order). A blurred window's edges round outward and a clear window's
// inward, so that a clear window in front never uncovers a pixel of a blurred one behind it.
[[nodiscard]] Mask paint(const Rect& display, uint32_t width, uint32_t height,
                         const std::vector<ScreenWindow>& windows,
                         const std::vector<std::optional<uint8_t>>& numbers);

}  // namespace vemlar::screen
