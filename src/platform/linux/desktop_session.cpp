#include "platform/linux/desktop_session.h"

#include <gio/gio.h>

#include <cstdlib>

#include "platform/linux/dbus_ask.h"

namespace vemlar::platform {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

bool on_session_bus(const char* name) {
  return ask_bool(G_BUS_TYPE_SESSION, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                  G_VARIANT_TYPE("(b)"))
      .value_or(false);
}

}  // namespace

std::string_view name(SessionKind kind) {
  switch (kind) {
    case SessionKind::X11:
      return "x11";
    case SessionKind::GnomeWayland:
      return "gnome-wayland";
    case SessionKind::Wayland:
      return "wayland";
  }
  return "x11";
}

SessionKind choose_session(std::optional<std::string_view> session_type,
                           std::optional<std::string_view> wayland_display, bool mutter_answers) {
  // The session manager's word wins; a program started outside one has only the display to go by.
  const bool wayland = session_type ? *session_type == "wayland" : wayland_display.has_value();
  if (!wayland) return SessionKind::X11;
  return mutter_answers ? SessionKind::GnomeWayland : SessionKind::Wayland;
}

SessionKind read_session() {
  const auto session_type = variable("XDG_SESSION_TYPE");
  const auto wayland_display = variable("WAYLAND_DISPLAY");
  // Only a Wayland session asks the bus.
  if (choose_session(session_type, wayland_display, false) == SessionKind::X11) {
    return SessionKind::X11;
  }
  return choose_session(session_type, wayland_display,
                        on_session_bus("org.gnome.Mutter.IdleMonitor"));
}

}  // namespace vemlar::platform
