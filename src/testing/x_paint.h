#pragma once

#include <X11/Xlib.h>

namespace vemlar::test {

// A window of one colour, shown at once without a window manager.
Window paint(Display* display, int x, int y, unsigned width, unsigned height, unsigned long colour);

}  // namespace vemlar::test
