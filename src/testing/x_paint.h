#pragma once

#include <X11/Xlib.h>

namespace vemlar::test {

// A window of one colour, shown at once without a window manager.
Window paint(Display* display, int x, int y, unsigned width, unsigned height, unsigned long colour);

// A RandR monitor over part of the screen, at 96 dots per inch; the X server tells its clients.
void add_monitor(Display* display, const char* name, int x, int y, int width, int height,
                 bool primary);

}  // namespace vemlar::test
