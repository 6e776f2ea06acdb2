#include "integration/screen.h"

#include <algorithm>
#include <set>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/panic.h"
#include "platform/linux/glib_ptr.h"

// Last, because their macros take many ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vemlar::test {
namespace {

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void ask_window_manager(Display* display, Window window, const char* request,
                        const std::vector<unsigned long>& data) {
  XEvent event{};
  event.xclient = {.type = ClientMessage,
                   .window = window,
                   .message_type = atom(display, request),
                   .format = 32};
  std::copy(data.begin(), data.end(), event.xclient.data.l);
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

// Xlib hands out items of 32 bits as longs.
template <typename Item>
std::vector<Item> property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* bytes = nullptr;
  if (XGetWindowProperty(display, window, atom(display, name), 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &left, &bytes) != Success) {
    return {};
  }
  const platform::CPtr<Item, XFree> items(reinterpret_cast<Item*>(bytes));
  return {items.get(), items.get() + count};
}

std::string label_of(Display* display, Window window) {
  const auto role = property<char>(display, window, "WM_WINDOW_ROLE");
  return {role.begin(), role.end()};
}

// The class half of WM_CLASS: two strings, each ended by a zero, the instance and then the class.
std::string class_of(Display* display, Window window) {
  const auto both = property<char>(display, window, "WM_CLASS");
  const std::string text(both.begin(), both.end());
  const size_t end = text.find('\0');
  return end == std::string::npos ? "" : text.substr(end + 1, text.find('\0', end + 1) - end - 1);
}

// 0xRRGGBB, row by row; nothing when `area` is not all on the screen.
std::vector<unsigned long> pixels(Display* display, Window window, const platform::Rect& area) {
  XImage* const image = XGetImage(display, window, area.position.x, area.position.y,
                                  area.size.width, area.size.height, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<unsigned long> all;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) all.push_back(XGetPixel(image, x, y) & 0xffffff);
  }
  XDestroyImage(image);
  return all;
}

std::vector<unsigned long> pixels(Display* display, const platform::Rect& area) {
  return pixels(display, DefaultRootWindow(display), area);
}

}  // namespace

Screen::Screen(WindowManager window_manager) : display_(XOpenDisplay(nullptr)) {
  VEMLAR_CHECK(display_ != nullptr);
  // A window may go between two requests about it.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (window_manager == WindowManager::Openbox) {
    window_manager_.emplace(
        std::vector<std::string>{"openbox", "--sm-disable", "--startup", "echo managing"});
    VEMLAR_CHECK(window_manager_->wait_for_output("managing"));
  }
}

Screen::~Screen() { XCloseDisplay(display_); }

Window Screen::find(std::string_view label) const {
  for (const Window window :
       property<Window>(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST")) {
    if (label_of(display_, window) == label) return window;
  }
  return None;
}

std::optional<platform::Rect> Screen::rect(std::string_view label) const {
  return rect_of(find(label));
}

std::optional<platform::Rect> Screen::rect_of(unsigned long window) const {
  XWindowAttributes is;
  Window child = None;
  if (XGetWindowAttributes(display_, window, &is) == 0 || is.map_state != IsViewable ||
      !XTranslateCoordinates(display_, window, is.root, 0, 0, &is.x, &is.y, &child)) {
    return std::nullopt;
  }
  return platform::Rect{{1.0 * is.x, 1.0 * is.y}, {1.0 * is.width, 1.0 * is.height}};
}

std::optional<platform::Rect> Screen::dock(std::string_view program) const {
  const Atom dock = atom(display_, "_NET_WM_WINDOW_TYPE_DOCK");
  for (const Window window :
       property<Window>(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST")) {
    const auto types = property<Atom>(display_, window, "_NET_WM_WINDOW_TYPE");
    if (class_of(display_, window) == program && std::ranges::count(types, dock) > 0) {
      return rect_of(window);
    }
  }
  return std::nullopt;
}

std::string Screen::focused() const {
  const auto active = property<Window>(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
  // The property may still name a window that has just been hidden.
  const std::string label = active.empty() ? "" : label_of(display_, active[0]);
  return shows(label) ? label : "";
}

bool Screen::is_on_top(std::string_view label) const {
  const auto states = property<Atom>(display_, find(label), "_NET_WM_STATE");
  return std::set(states.begin(), states.end()).contains(atom(display_, "_NET_WM_STATE_ABOVE"));
}

std::string Screen::program_class(std::string_view label) const {
  return class_of(display_, find(label));
}

std::optional<platform::Rect> Screen::work_area() const {
  const auto area = property<long>(display_, DefaultRootWindow(display_), "_NET_WORKAREA");
  if (area.size() < 4) return std::nullopt;
  return platform::Rect{{1.0 * area[0], 1.0 * area[1]}, {1.0 * area[2], 1.0 * area[3]}};
}

bool Screen::is_sticky(std::string_view label) const {
  const auto desktop = property<unsigned long>(display_, find(label), "_NET_WM_DESKTOP");
  return !desktop.empty() && static_cast<uint32_t>(desktop[0]) == 0xffffffff;
}

bool Screen::takes_focus(std::string_view label) const {
  const platform::CPtr<XWMHints, XFree> hints(XGetWMHints(display_, find(label)));
  return hints == nullptr || (hints->flags & InputHint) == 0 || hints->input != False;
}

bool Screen::offers(std::string_view label, unsigned long functions) const {
  // Flags, functions, decorations, input mode, status.
  const auto hints = property<unsigned long>(display_, find(label), "_MOTIF_WM_HINTS");
  constexpr unsigned long kFunctionsGiven = 1;
  constexpr unsigned long kAll = 1;
  if (hints.size() < 2 || (hints[0] & kFunctionsGiven) == 0) return true;
  const bool listed = (hints[1] & functions) == functions;
  return (hints[1] & kAll) != 0 ? !listed : listed;
}

std::string Screen::title(std::string_view label) const {
  const auto name = property<char>(display_, find(label), "_NET_WM_NAME");
  return {name.begin(), name.end()};
}

size_t Screen::count(std::string_view label) const {
  const auto all = property<Window>(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST");
  return std::count_if(all.begin(), all.end(),
                       [&](Window window) { return label_of(display_, window) == label; });
}

size_t Screen::count_colours(std::string_view label) const {
  const auto area = rect(label);
  if (!area) return 0;
  const auto all = pixels(display_, *area);
  const size_t colours = std::set(all.begin(), all.end()).size();
  if (colours > 1) return colours;
  // A rootless X server, as Xwayland is, draws nothing on its root: the window keeps its own.
  const auto own = pixels(display_, find(label), {{0, 0}, area->size});
  return std::max(colours, std::set(own.begin(), own.end()).size());
}

int Screen::brightness_at(platform::Point point) const {
  return static_cast<int>(pixels(display_, {point, {1, 1}}).front() & 0xff);
}

void Screen::reserve_top_bar(long height) const {
  const Window bar =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                          DisplayWidth(display_, DefaultScreen(display_)), height, 0, 0, 0x404040);
  const Atom dock = atom(display_, "_NET_WM_WINDOW_TYPE_DOCK");
  const long left_right_top_bottom[] = {0, 0, height, 0};
  XChangeProperty(display_, bar, atom(display_, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  XChangeProperty(display_, bar, atom(display_, "_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(left_right_top_bottom), 4);
  XMapWindow(display_, bar);
  XSync(display_, False);
}

void Screen::close(std::string_view label) const {
  ask_window_manager(display_, find(label), "_NET_CLOSE_WINDOW", {});
}

void Screen::maximise(std::string_view label) const {
  constexpr unsigned long kAdd = 1;
  ask_window_manager(display_, find(label), "_NET_WM_STATE",
                     {kAdd, atom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                      atom(display_, "_NET_WM_STATE_MAXIMIZED_VERT")});
}

void Screen::minimise(std::string_view label) const {
  XIconifyWindow(display_, find(label), DefaultScreen(display_));
  XSync(display_, False);
}

void Screen::move_pointer(platform::Point to) const {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), to.x, to.y, CurrentTime);
  XSync(display_, False);
}

void Screen::set_button_down(bool down) const {
  XTestFakeButtonEvent(display_, Button1, down, CurrentTime);
  XSync(display_, False);
}

void Screen::click(platform::Point at) const {
  move_pointer(at);
  set_button_down(true);
  set_button_down(false);
}

void Screen::press_keys(const std::vector<std::string>& keys) const {
  std::vector<KeyCode> codes;
  for (const std::string& key : keys) {
    codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(key.c_str())));
  }
  for (const KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  }
  XSync(display_, False);
}

bool Screen::save_screenshot(const std::filesystem::path& png) const {
  const int width = DisplayWidth(display_, DefaultScreen(display_));
  const int height = DisplayHeight(display_, DefaultScreen(display_));
  std::vector<guchar> rgb;
  for (const unsigned long pixel : pixels(display_, {{0, 0}, {1.0 * width, 1.0 * height}})) {
    for (const int shift : {16, 8, 0}) rgb.push_back(static_cast<guchar>(pixel >> shift));
  }
  const platform::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_data(
      rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr));
  return gdk_pixbuf_save(picture.get(), png.c_str(), "png", nullptr, nullptr);
}

}  // namespace vemlar::test
