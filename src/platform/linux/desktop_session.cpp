#include "platform/linux/desktop_session.h"

#include <gio/gio.h>

#include <cstdlib>

#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

bool on_session_bus(const char* name) {
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus == nullptr) return false;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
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
  const bool wayland_at_all =
      session_type ? *session_type == "wayland" : wayland_display.has_value();
  // Only a Wayland session asks the bus.
  return choose_session(session_type, wayland_display,
                        wayland_at_all && on_session_bus("org.gnome.Mutter.IdleMonitor"));
}

}  // namespace vemlar::platform
