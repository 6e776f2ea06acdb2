#include "platform/linux/mutter_idle.h"

#include <gio/gio.h>

#include <cstdint>

#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {

core::Result<std::chrono::milliseconds, std::string> MutterInputIdle::idle_time() {
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus == nullptr) return core::fail(std::string("idle time unknown: no session bus"));
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
  if (reply == nullptr) {
    return core::fail(std::string("idle time unknown: GNOME's idle monitor did not answer"));
  }
  guint64 idle_ms = 0;
  g_variant_get(reply.get(), "(t)", &idle_ms);
  if (idle_ms > static_cast<guint64>(INT64_MAX)) {
    return core::fail(
        std::string("idle time unknown: GNOME's idle monitor gave no plausible time"));
  }
  return std::chrono::milliseconds(static_cast<int64_t>(idle_ms));
}

}  // namespace vemlar::platform
