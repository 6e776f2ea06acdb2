#include "platform/linux/x_windows.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/text.h"
#include "platform/linux/desktop_apps.h"
#include "platform/linux/x_display.h"

// Last, because their macros take many ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vemlar::platform {
namespace {

using x11::atom;
using x11::bytes;
using x11::cardinals;

constexpr unsigned long kAllDesktops = 0xffffffff;

std::optional<unsigned long> first(const std::vector<unsigned long>& items) {
  if (items.empty()) return std::nullopt;
  return items.front();
}

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return core::to_valid_utf8(text);
}

// The window manager that EWMH names on the root window, which must itself say so; none without.
bool has_window_manager(Display* display, Window root) {
  const auto check = first(cardinals(display, root, "_NET_SUPPORTING_WM_CHECK"));
  if (!check || *check == None) return false;
  x11::ErrorTrap trap(display);
  const auto same = first(cardinals(display, *check, "_NET_SUPPORTING_WM_CHECK"));
  return !trap.failed() && same == check;
}

std::optional<std::string> title_of(Display* display, Window window) {
  if (auto name = bytes(display, window, "_NET_WM_NAME")) return unless_empty(std::move(*name));
  XTextProperty property{};
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> title;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0 &&
      list != nullptr) {
    title = unless_empty(list[0]);
  }
  if (list != nullptr) XFreeStringList(list);
  XFree(property.value);
  return title;
}

std::optional<int> pid_of(Display* display, Window window) {
  const auto pid = first(cardinals(display, window, "_NET_WM_PID"));
  if (!pid || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
  return static_cast<int>(*pid);
}

WindowClaims claims_of(Display* display, Window window, std::optional<int> pid) {
  WindowClaims claims;
  if (auto id = bytes(display, window, "_GTK_APPLICATION_ID")) {
    claims.gtk_application_id = unless_empty(std::move(*id));
  }
  // WM_CLASS is the instance and the class, each ended by a zero byte.
  if (auto both = bytes(display, window, "WM_CLASS")) {
    std::string_view rest = *both;
    const size_t end = rest.find('\0');
    claims.instance = unless_empty(std::string(rest.substr(0, end)));
    if (end != std::string_view::npos) {
      rest.remove_prefix(end + 1);
      claims.class_name = unless_empty(std::string(rest.substr(0, rest.find('\0'))));
    }
  }
  claims.executable = executable_of(pid);
  return claims;
}

// Ordinary windows are those that EWMH calls normal, and dialogs.
bool is_ordinary(Display* display, Window window) {
  const Atom normal = atom(display, "_NET_WM_WINDOW_TYPE_NORMAL");
  const Atom dialog = atom(display, "_NET_WM_WINDOW_TYPE_DIALOG");
  const auto types = cardinals(display, window, "_NET_WM_WINDOW_TYPE");
  // A window of no type is normal, or a dialog when it belongs to another.
  if (types.empty()) return true;
  // The first type that the manager knows counts; a toolkit lists its own kinds before these.
  static constexpr const char* kKnown[] = {
      "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_TOOLBAR",
      "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",
      "_NET_WM_WINDOW_TYPE_NORMAL",  "_NET_WM_WINDOW_TYPE_DIALOG",
  };
  for (const unsigned long type : types) {
    if (type == normal || type == dialog) return true;
    for (const char* known : kKnown) {
      if (type == atom(display, known)) return false;
    }
  }
  return false;
}

struct Described {
  AppWindow window;
  bool viewable = false;
};

Described describe(Display* display, Window window, DesktopApps& apps, bool with_frame) {
  Described described;
  AppWindow& app = described.window;
  app.pid = pid_of(display, window);
  app.title = title_of(display, window);
  const WindowClaims claims = claims_of(display, window, app.pid);
  if (auto found = apps.find(claims)) {
    app.app_id = std::move(found->id);
    app.app_name = std::move(found->name);
  }
  if (!app.app_name && claims.class_name) app.app_name = core::to_valid_utf8(*claims.class_name);
  if (!with_frame) return described;

  XWindowAttributes attributes{};
  Window child = None;
  int x = 0;
  int y = 0;
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      !XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) {
    return described;
  }
  described.viewable = attributes.map_state == IsViewable;
  // Left, right, top and bottom.
  auto extents = cardinals(display, window, "_NET_FRAME_EXTENTS");
  extents.resize(4, 0);
  const auto edge = [&](size_t i) { return static_cast<double>(std::min(extents[i], 0xffffUL)); };
  app.frame = {{x - edge(0), y - edge(2)},
               {attributes.width + edge(0) + edge(1), attributes.height + edge(2) + edge(3)}};
  return described;
}

bool is_hidden(Display* display, Window window) {
  const Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
  const auto states = cardinals(display, window, "_NET_WM_STATE");
  return std::ranges::find(states, hidden) != states.end();
}

// The managed windows from the top of the stack down.
std::optional<std::vector<Window>> front_to_back(Display* display, Window root) {
  if (!has_window_manager(display, root)) return std::nullopt;
  auto stacking = cardinals(display, root, "_NET_CLIENT_LIST_STACKING");
  std::ranges::reverse(stacking);
  return std::vector<Window>(stacking.begin(), stacking.end());
}

// This thread's display and the window the window manager calls active.
struct Active {
  Display* display;
  Window window;
};

core::Result<Active, WindowsError> active_window() {
  Display* const display = x11::thread_display();
  if (display == nullptr) return core::fail(WindowsError::NoDisplay);
  const Window root = DefaultRootWindow(display);
  if (!has_window_manager(display, root)) return core::fail(WindowsError::NoWindowManager);
  const auto active = first(cardinals(display, root, "_NET_ACTIVE_WINDOW"));
  if (!active || *active == None) return core::fail(WindowsError::NoActiveWindow);
  return Active{display, *active};
}

}  // namespace

core::Result<AppWindow, WindowsError> XWindows::front() {
  const auto found = active_window();
  if (!found) return core::fail(found.error());
  Display* const display = found->display;
  x11::ErrorTrap trap(display);
  DesktopApps apps;
  Described described = describe(display, found->window, apps, true);
  // It went while it was being read.
  if (trap.failed()) return core::fail(WindowsError::NoActiveWindow);
  return std::move(described.window);
}

std::optional<std::vector<AppWindow>> XWindows::on_screen() {
  Display* const display = x11::thread_display();
  if (display == nullptr) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  const auto stack = front_to_back(display, root);
  if (!stack) return std::nullopt;
  const auto current = first(cardinals(display, root, "_NET_CURRENT_DESKTOP"));
  DesktopApps apps;
  std::vector<AppWindow> shown;
  for (const Window window : *stack) {
    x11::ErrorTrap trap(display);
    const auto desktop = first(cardinals(display, window, "_NET_WM_DESKTOP"));
    if (desktop && current && *desktop != kAllDesktops && *desktop != *current) continue;
    if (is_hidden(display, window) || !is_ordinary(display, window)) continue;
    Described described = describe(display, window, apps, true);
    if (trap.failed() || !described.viewable) continue;
    shown.push_back(std::move(described.window));
  }
  return shown;
}

std::vector<AppWindow> XWindows::applications() {
  Display* const display = x11::thread_display();
  if (display == nullptr) return {};
  const auto stack = front_to_back(display, DefaultRootWindow(display));
  if (!stack) return {};
  DesktopApps apps;
  std::set<int> seen;
  std::vector<AppWindow> list;
  for (const Window window : *stack) {
    x11::ErrorTrap trap(display);
    const auto pid = pid_of(display, window);
    if (!pid || seen.contains(*pid) || !is_ordinary(display, window)) continue;
    Described described = describe(display, window, apps, false);
    if (trap.failed()) continue;
    seen.insert(*pid);
    list.push_back(std::move(described.window));
  }
  return list;
}

core::Result<WindowCounts, WindowsError> XWindows::counts() {
  const auto found = active_window();
  if (!found) return core::fail(found.error());
  Display* const display = found->display;
  x11::ErrorTrap trap(display);
  const int front_pid = pid_of(display, found->window).value_or(-1);
  WindowCounts counts;
  for (const unsigned long window :
       cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST")) {
    ++counts.windows;
    if (is_ordinary(display, window)) ++counts.ordinary;
    if (pid_of(display, window).value_or(-1) != front_pid) continue;
    ++counts.front_process;
    if (title_of(display, window)) ++counts.front_titled;
  }
  std::ignore = trap.failed();
  return counts;
}

bool XWindows::may_capture() {
  // Under Wayland the X server sees only the windows of X programs.
  const char* const session = std::getenv("XDG_SESSION_TYPE");
  if (session != nullptr && std::string_view(session) == "wayland") return false;
  const char* const wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != 0) return false;
  return x11::thread_display() != nullptr;
}

}  // namespace vemlar::platform
