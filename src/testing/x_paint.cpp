#include "testing/x_paint.h"

namespace vemlar::test {

Window paint(Display* display, int x, int y, unsigned width, unsigned height,
             unsigned long colour) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = colour;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  return window;
}

}  // namespace vemlar::test
