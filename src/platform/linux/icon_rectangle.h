#pragma once

#include "platform/geometry.h"

namespace vemlar::platform {

// Where a tray icon must be, given only a click on it: a square as thick as the bar that the click
// lies in. The bars are what `monitor` has beyond its `work_area`. A click that lies in none (a bar
// that hides itself, a pop-up of further icons) gives just its point.
[[nodiscard]] Rect icon_rectangle(Point click, const Rect& monitor, const Rect& work_area);

}  // namespace vemlar::platform
