#include "platform/linux/dbus_ask.h"

#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {

std::optional<bool> ask_bool(GBusType bus_type, const char* name, const char* path,
                             const char* interface, const char* method, GVariant* arguments,
                             const GVariantType* reply_type, GDBusCallFlags flags, int wait_ms) {
  // Floating until the call takes it, which it may not do.
  const GVariantPtr owned_arguments(arguments != nullptr ? g_variant_ref_sink(arguments) : nullptr);
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(bus_type, nullptr, nullptr));
  if (bus == nullptr) return std::nullopt;
  const GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), name, path, interface, method,
                                                      owned_arguments.get(), reply_type, flags,
                                                      wait_ms, nullptr, nullptr));
  if (reply == nullptr) return std::nullopt;
  GVariant* value = g_variant_get_child_value(reply.get(), 0);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* const inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  const GVariantPtr held(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value) != FALSE;
}

}  // namespace vemlar::platform
