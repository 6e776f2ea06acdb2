#include "platform/linux/mutter_input_poster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include <xkbcommon/xkbcommon.h>

// Last, because their macros take many ordinary names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vemlar::platform {
namespace {

constexpr char kRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRemoteDesktopSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char kScreenCast[] = "org.gnome.Mutter.ScreenCast";
constexpr char kScreenCastSession[] = "org.gnome.Mutter.ScreenCast.Session";
constexpr char kScreenCastStream[] = "org.gnome.Mutter.ScreenCast.Stream";
constexpr char kDisplayConfig[] = "org.gnome.Mutter.DisplayConfig";
constexpr int kWaitMs = 5000;

// Linux input codes of the pointer's buttons, by X button number.
constexpr uint32_t kBtnLeft = 0x110;
constexpr uint32_t kBtnRight = 0x111;
constexpr uint32_t kBtnMiddle = 0x112;
constexpr uint32_t kBtnSide = 0x113;
constexpr uint32_t kBtnExtra = 0x114;

constexpr uint32_t kShiftKeysym = 0xffe1;  // Shift_L
// Plain, Shift and AltGr: the levels that mutter presses modifiers for.
constexpr int kReachableLevels = 3;

GVariantPtr call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* arguments, const GVariantType* reply,
                 GErrorSlot* error = nullptr) {
  GErrorSlot ignored;
  return GVariantPtr(g_dbus_connection_call_sync(
      bus, name, path, interface, method, arguments, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kWaitMs, nullptr, (error != nullptr ? *error : ignored).out()));
}

// Whether mutter has taken input since `sent`, as its idle monitor counts it: waits up to 100 ms.
// True also when the monitor does not answer, as nothing better can be known then.
bool input_seen_since(GDBusConnection* bus, std::chrono::steady_clock::time_point sent) {
  using namespace std::chrono;
  while (true) {
    const GVariantPtr reply =
        call(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
             "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"));
    if (reply == nullptr) return true;
    guint64 idle_ms = 0;
    g_variant_get(reply.get(), "(t)", &idle_ms);
    const auto since = steady_clock::now() - sent;
    if (milliseconds(idle_ms) <= since) return true;
    if (since >= milliseconds(100)) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// The object path of a (o) reply; empty when there is none.
std::string path_of(const GVariantPtr& reply) {
  if (reply == nullptr) return {};
  const char* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

// A property's value, taken out of its variant.
GVariantPtr property(GDBusConnection* bus, const char* name, const char* path,
                     const char* interface, const char* property_name) {
  const GVariantPtr reply =
      call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", interface, property_name), G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return GVariantPtr(value);
}

// The connectors of the monitors in use; none when mutter does not answer.
std::vector<std::string> connectors(GDBusConnection* bus) {
  const GVariantPtr state = call(bus, kDisplayConfig, "/org/gnome/Mutter/DisplayConfig",
                                 kDisplayConfig, "GetCurrentState", nullptr, nullptr);
  return state == nullptr ? std::vector<std::string>{} : read_connectors(state.get());
}

std::optional<Rect> stream_bounds(GDBusConnection* bus, const std::string& stream) {
  const GVariantPtr parameters =
      property(bus, kScreenCast, stream.c_str(), kScreenCastStream, "Parameters");
  return parameters == nullptr ? std::nullopt : read_stream_bounds(parameters.get());
}

double squared_distance(const Rect& rect, Point point) {
  const double dx =
      std::max({rect.position.x - point.x, 0.0, point.x - (rect.position.x + rect.size.width)});
  const double dy =
      std::max({rect.position.y - point.y, 0.0, point.y - (rect.position.y + rect.size.height)});
  return dx * dx + dy * dy;
}

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0; }

std::optional<uint32_t> evdev_button(unsigned x_button) {
  switch (x_button) {
    case 1:
      return kBtnLeft;
    case 2:
      return kBtnMiddle;
    case 3:
      return kBtnRight;
    case 8:
      return kBtnSide;
    case 9:
      return kBtnExtra;
    default:
      return std::nullopt;
  }
}

bool session_gone(const GErrorSlot& error) {
  return error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

}  // namespace

std::vector<std::string> read_connectors(GVariant* state) {
  std::vector<std::string> found;
  if (state == nullptr ||
      !g_variant_is_of_type(
          state, G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"))) {
    return found;
  }
  // The logical monitors name the monitors that are switched on.
  const GVariantPtr logical(g_variant_get_child_value(state, 2));
  GVariantIter monitors;
  g_variant_iter_init(&monitors, logical.get());
  for (GVariantPtr monitor(g_variant_iter_next_value(&monitors)); monitor != nullptr;
       monitor.reset(g_variant_iter_next_value(&monitors))) {
    const GVariantPtr specs(g_variant_get_child_value(monitor.get(), 5));
    GVariantIter each;
    g_variant_iter_init(&each, specs.get());
    const char* connector = nullptr;
    while (g_variant_iter_next(&each, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr)) {
      // An empty name would ask for the primary monitor again; each monitor once.
      if (*connector != '\0' && std::ranges::find(found, connector) == found.end()) {
        found.emplace_back(connector);
      }
    }
  }
  return found;
}

std::optional<Rect> read_stream_bounds(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_VARDICT)) {
    return std::nullopt;
  }
  gint32 x = 0;
  gint32 y = 0;
  gint32 width = 0;
  gint32 height = 0;
  if (!g_variant_lookup(parameters, "position", "(ii)", &x, &y) ||
      !g_variant_lookup(parameters, "size", "(ii)", &width, &height) || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  return Rect{{static_cast<double>(x), static_cast<double>(y)},
              {static_cast<double>(width), static_cast<double>(height)}};
}

uint32_t keymap_keysym(char32_t code_point) {
  switch (code_point) {
    case U'\t':
      return 0xff09;  // Tab
    case U'\n':
    case U'\r':
      return 0xff0d;  // Return
    default:
      break;
  }
  if (code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0) || code_point > 0x10ffff ||
      (code_point >= 0xd800 && code_point < 0xe000)) {
    return 0;
  }
  return xkb_utf32_to_keysym(code_point);
}

MutterInputPoster::MutterInputPoster() : keymap_display_(XOpenDisplay(nullptr)) {
  // A connection of its own: the session ends when it closes, and not before.
  GStringPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (address == nullptr) return;
  bus_.reset(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (bus_ == nullptr) return;
  g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
  std::ignore = start_session();
}

MutterInputPoster::~MutterInputPoster() {
  stop_session();
  if (bus_ != nullptr) std::ignore = g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  if (keymap_display_ != nullptr) XCloseDisplay(keymap_display_);
}

bool MutterInputPoster::start_session() {
  session_.clear();
  monitors_.clear();
  held_buttons_.clear();
  if (bus_ == nullptr) return false;
  std::string session =
      path_of(call(bus_.get(), kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                   "CreateSession", nullptr, G_VARIANT_TYPE("(o)")));
  if (session.empty()) return false;
  ++sessions_started_;
  const GVariantPtr id =
      property(bus_.get(), kRemoteDesktop, session.c_str(), kRemoteDesktopSession, "SessionId");
  // Without a linked screen cast the session still takes keys, and the pointer stays where it is.
  if (id != nullptr && g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING)) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(g_variant_get_string(id.get(), nullptr)));
    const std::string cast =
        path_of(call(bus_.get(), kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
                     "CreateSession", g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)")));
    for (const std::string& connector :
         cast.empty() ? std::vector<std::string>{} : connectors(bus_.get())) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
      const std::string stream =
          path_of(call(bus_.get(), kScreenCast, cast.c_str(), kScreenCastSession, "RecordMonitor",
                       g_variant_new("(sa{sv})", connector.c_str(), &none), G_VARIANT_TYPE("(o)")));
      if (stream.empty()) continue;
      if (const auto bounds = stream_bounds(bus_.get(), stream)) {
        monitors_.push_back({*bounds, stream});
      }
    }
  }
  if (call(bus_.get(), kRemoteDesktop, session.c_str(), kRemoteDesktopSession, "Start", nullptr,
           nullptr) == nullptr) {
    std::ignore = call(bus_.get(), kRemoteDesktop, session.c_str(), kRemoteDesktopSession, "Stop",
                       nullptr, nullptr);
    monitors_.clear();
    return false;
  }
  session_ = std::move(session);
  last_was_button_ = false;
  // Mutter makes the session's keyboard at its first key. On a computer with no keyboard of its own
  // the programs learn of a keyboard only then, and keys reach each one only once it has asked for
  // it, so the first keys of a session would be lost. So Shift goes down and up, until mutter's
  // idle monitor shows that it came through (a second at most), to have the keyboard made and
  // announced before any key of the viewer's.
  for (int round = 0; round < 10; ++round) {
    const auto sent = std::chrono::steady_clock::now();
    for (const gboolean down : {gboolean{TRUE}, gboolean{FALSE}}) {
      std::ignore =
          call(bus_.get(), kRemoteDesktop, session_.c_str(), kRemoteDesktopSession,
               "NotifyKeyboardKeysym", g_variant_new("(ub)", kShiftKeysym, down), nullptr);
    }
    if (input_seen_since(bus_.get(), sent)) break;
  }
  return true;
}

void MutterInputPoster::stop_session() {
  held_buttons_.clear();
  if (bus_ == nullptr || session_.empty()) return;
  // Stopping the remote desktop stops its screen cast too.
  std::ignore = call(bus_.get(), kRemoteDesktop, session_.c_str(), kRemoteDesktopSession, "Stop",
                     nullptr, nullptr);
  session_.clear();
  monitors_.clear();
}

template <typename MakeArguments>
bool MutterInputPoster::notify(const char* method, MakeArguments arguments) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (session_.empty()) return false;
    GVariant* const made = arguments();
    if (made == nullptr) return false;
    GErrorSlot error;
    if (call(bus_.get(), kRemoteDesktop, session_.c_str(), kRemoteDesktopSession, method, made,
             nullptr, &error) != nullptr) {
      last_was_button_ = std::string_view(method) == "NotifyPointerButton";
      return true;
    }
    if (!session_gone(error) || attempt > 0) return false;
    // The shell acts on the press, and may end the session before or after the release comes.
    if (held_buttons_.empty() && !last_was_button_) {
      // Somebody else stopped it: the person at the shell's button, say.
      session_.clear();
      monitors_.clear();
      return false;
    }
    // The viewer's press on the shell's button ended it: another one, and the event again.
    held_buttons_.clear();
    if (!start_session()) return false;
  }
  return false;
}

bool MutterInputPoster::available() { return !session_.empty(); }

void MutterInputPoster::move_to(Point position) {
  const Point at{finite_or_zero(position.x), finite_or_zero(position.y)};
  std::ignore = notify("NotifyPointerMotionAbsolute", [&]() -> GVariant* {
    if (monitors_.empty()) return nullptr;
    // The monitor that holds the point, else the nearest, and the point within it.
    const Monitor& monitor = *std::ranges::min_element(
        monitors_, {}, [&](const Monitor& m) { return squared_distance(m.bounds, at); });
    const Rect& bounds = monitor.bounds;
    const double x = std::clamp(at.x - bounds.position.x, 0.0, bounds.size.width - 1);
    const double y = std::clamp(at.y - bounds.position.y, 0.0, bounds.size.height - 1);
    return g_variant_new("(sdd)", monitor.stream.c_str(), x, y);
  });
}

void MutterInputPoster::button(unsigned x_button, bool down) {
  if (x_button >= 4 && x_button <= 7) {
    // The wheel's clicks: one step each, on the press.
    if (!down) return;
    const uint32_t axis = x_button <= 5 ? 0 : 1;      // Vertical, horizontal.
    const gint32 steps = x_button % 2 == 0 ? -1 : 1;  // 4 up and 6 left; 5 down and 7 right.
    std::ignore =
        notify("NotifyPointerAxisDiscrete", [&] { return g_variant_new("(ui)", axis, steps); });
    return;
  }
  const std::optional<uint32_t> code = evdev_button(x_button);
  if (!code) return;
  const bool posted = notify("NotifyPointerButton", [&] {
    return g_variant_new("(ib)", static_cast<gint32>(*code), down);
  });
  // Looked up afterwards: a new session begins with nothing held.
  const auto held = std::ranges::find(held_buttons_, *code);
  if (!down && held != held_buttons_.end()) held_buttons_.erase(held);
  if (down && posted && held == held_buttons_.end()) held_buttons_.push_back(*code);
}

void MutterInputPoster::key(std::string_view /*xkb_name*/, unsigned evdev_code, bool down) {
  // Mutter takes the Linux input code, which names the key's place whatever the layout.
  if (evdev_code == 0 || evdev_code > 0xffff) return;
  std::ignore = notify("NotifyKeyboardKeycode", [&] {
    return g_variant_new("(ub)", static_cast<guint32>(evdev_code), down);
  });
}

bool MutterInputPoster::type(char32_t code_point) {
  const uint32_t keysym = keymap_keysym(code_point);
  if (keysym == 0 || session_.empty() || !layout_has(keysym)) return false;
  for (const gboolean down : {gboolean{TRUE}, gboolean{FALSE}}) {
    if (!notify("NotifyKeyboardKeysym", [&] { return g_variant_new("(ub)", keysym, down); })) {
      return false;
    }
  }
  return true;
}

bool MutterInputPoster::layout_has(uint32_t keysym) const {
  Display* const display = keymap_display_;
  // Without Xwayland the layout is unknown: mutter is left to find the key.
  if (display == nullptr) return true;
  XkbStateRec state;
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return true;
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return true;
  bool found = false;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
    // Keys of fewer layouts have nothing in this one, as mutter sees them.
    if (state.group >= XkbKeyNumGroups(xkb, code)) continue;
    const int levels = std::min<int>(XkbKeyGroupWidth(xkb, code, state.group), kReachableLevels);
    for (int level = 0; level < levels && !found; ++level) {
      found = XkbKeySymEntry(xkb, code, level, state.group) == keysym;
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

std::unique_ptr<InputPoster> make_mutter_input_poster() {
  return std::make_unique<MutterInputPoster>();
}

}  // namespace vemlar::platform
