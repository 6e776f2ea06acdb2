#include "integration/desk.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>

#include "core/panic.h"
#include "platform/linux/glib_ptr.h"
#include "testserver/server.h"

// Last, because their macros take many ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vemlar::test {
namespace {

using namespace std::chrono_literals;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

Display* open_display() {
  Display* display = XOpenDisplay(nullptr);
  VEMLAR_CHECK(display != nullptr);
  return display;
}

bool a11y_bus_answers() {
  const platform::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const platform::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
  return reply != nullptr;
}

void activate(Display* display, Window window) {
  XEvent event{};
  event.xclient = {.type = ClientMessage,
                   .window = window,
                   .message_type = atom(display, "_NET_ACTIVE_WINDOW"),
                   .format = 32};
  event.xclient.data.l[0] = 2;  // From a pager: the manager does as asked.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

std::string class_of(Display* display, Window window) {
  std::string found;
  XClassHint hint{};
  if (window != None && XGetClassHint(display, window, &hint) != 0) {
    if (hint.res_class) found = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return found;
}

// Xlib hands out items of 32 bits as longs.
std::vector<Window> windows_of(Display* display, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* bytes = nullptr;
  std::vector<Window> windows;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom(display, property), 0, 1024,
                         False, XA_WINDOW, &type, &format, &count, &left, &bytes) == Success &&
      bytes != nullptr) {
    const auto* items = reinterpret_cast<Window*>(bytes);
    windows.assign(items, items + count);
  }
  if (bytes) XFree(bytes);
  return windows;
}

}  // namespace

void serve_plans_page(testserver::Server& server) {
  server.route("GET", "/page", [](const testserver::Request&) {
    return testserver::Response{
        .body =
            "<!doctype html><html><head><title>Plans</title></head>"
            "<body><h1>Plans</h1><p>A page of the test server.</p></body></html>",
        .headers = {{"Content-Type", "text/html; charset=utf-8"}}};
  });
}

void install_desktop_file(std::string_view id, std::string_view name, std::string_view wm_class) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  VEMLAR_CHECK(data_home != nullptr);
  put_file(std::filesystem::path(data_home) / "applications" / fmt::format("{}.desktop", id),
           fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec=true\n"
                       "StartupWMClass={}\n",
                       name, wm_class));
}

ClientWindow::ClientWindow(std::string_view wm_class, std::string_view title, platform::Rect place)
    : display_(open_display()) {
  Display* display = display_;
  const int screen = DefaultScreen(display);
  const Window root = DefaultRootWindow(display);
  // Squares of 2 pixels, which no blur leaves standing.
  pattern_ = XCreatePixmap(display, root, 4, 4, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pattern_, 0, nullptr);
  XSetForeground(display, gc, WhitePixel(display, screen));
  XFillRectangle(display, pattern_, gc, 0, 0, 4, 4);
  XSetForeground(display, gc, BlackPixel(display, screen));
  XFillRectangle(display, pattern_, gc, 0, 0, 2, 2);
  XFillRectangle(display, pattern_, gc, 2, 2, 2, 2);
  XFreeGC(display, gc);

  XSetWindowAttributes attributes{};
  attributes.background_pixmap = pattern_;
  window_ = XCreateWindow(
      display, root, static_cast<int>(place.position.x), static_cast<int>(place.position.y),
      static_cast<unsigned>(place.size.width), static_cast<unsigned>(place.size.height), 0,
      CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &attributes);
  const std::string instance = fmt::format("{}", wm_class);
  XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(instance.c_str())};
  XSetClassHint(display, window_, &hint);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = static_cast<int>(place.position.x);
  size.y = static_cast<int>(place.position.y);
  size.width = static_cast<int>(place.size.width);
  size.height = static_cast<int>(place.size.height);
  XSetWMNormalHints(display, window_, &size);
  XChangeProperty(display, window_, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XMapWindow(display, window_);
  XSync(display, False);
}

ClientWindow::~ClientWindow() {
  XDestroyWindow(display_, window_);
  XFreePixmap(display_, pattern_);
  XCloseDisplay(display_);
}

void ClientWindow::activate() const { test::activate(display_, window_); }

platform::Rect ClientWindow::area() const {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window_, &attributes);
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {{double(x), double(y)}, {double(attributes.width), double(attributes.height)}};
}

Hand::Hand(std::chrono::milliseconds every, platform::Point around)
    : around_x_(static_cast<int>(around.x)), around_y_(static_cast<int>(around.y)) {
  thread_ = std::thread([this, every] {
    Display* display = open_display();
    int step = 0;
    while (!done_) {
      if (!resting_) {
        step = (step + 1) % 4;
        XTestFakeMotionEvent(display, DefaultScreen(display), around_x_ + step * 3,
                             around_y_ + step * 2, CurrentTime);
        XFlush(display);
      }
      for (auto slept = 0ms; slept < every && !done_; slept += 100ms) {
        std::this_thread::sleep_for(100ms);
      }
    }
    XCloseDisplay(display);
  });
}

Hand::~Hand() {
  done_ = true;
  thread_.join();
}

Chromium::Chromium(const std::string& url)
    : process_({"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                "--disable-gpu", "--force-renderer-accessibility=basic",
                "--user-data-dir=" + profile_.path().string(), url}) {}

AccessibilityBus::AccessibilityBus()
    : launcher_({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}) {
  VEMLAR_CHECK(eventually(a11y_bus_answers));
}

bool activate_class(std::string_view wm_class) {
  Display* display = open_display();
  bool found = false;
  for (const Window window : windows_of(display, "_NET_CLIENT_LIST")) {
    if (class_of(display, window) != wm_class) continue;
    activate(display, window);
    found = true;
    break;
  }
  XCloseDisplay(display);
  return found;
}

std::string front_class() {
  Display* display = open_display();
  const auto active = windows_of(display, "_NET_ACTIVE_WINDOW");
  std::string found = active.empty() ? "" : class_of(display, active[0]);
  XCloseDisplay(display);
  return found;
}

}  // namespace vemlar::test
