#include "testing/x_paint.h"

#include <X11/extensions/Xrandr.h>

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

void add_monitor(Display* display, const char* name, int x, int y, int width, int height,
                 bool primary) {
  XRRMonitorInfo monitor{};
  monitor.name = XInternAtom(display, name, False);
  monitor.primary = primary ? True : False;
  monitor.x = x;
  monitor.y = y;
  monitor.width = width;
  monitor.height = height;
  monitor.mwidth = width * 254 / 960;
  monitor.mheight = height * 254 / 960;
  XRRSetMonitor(display, DefaultRootWindow(display), &monitor);
  XSync(display, False);
}

}  // namespace vemlar::test
