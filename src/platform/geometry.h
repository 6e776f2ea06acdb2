#pragma once

namespace vemlar::platform {

// Whoever holds one of these says whether it is in physical pixels or in logical points.

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point position;
  Size size;
  bool operator==(const Rect&) const = default;
};

// Where something of `size` lies in the middle of `area`.
constexpr Point centred_in(const Rect& area, Size size) {
  return {area.position.x + (area.size.width - size.width) / 2,
          area.position.y + (area.size.height - size.height) / 2};
}

}  // namespace vemlar::platform
