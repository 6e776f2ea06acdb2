#pragma once

#include <gio/gio.h>

#include <optional>

namespace vemlar::platform {

// Long enough for a service that is up; the sensors ask again at their next reading.
constexpr int kDbusWaitMs = 1000;

// Calls `method` and reads its answer's first value as a boolean, inside a variant or not, as a
// property's Get gives it. Nothing when the bus, the service or a boolean answer is missing.
// `arguments` may be floating: it is taken either way.
std::optional<bool> ask_bool(GBusType bus_type, const char* name, const char* path,
                             const char* interface, const char* method, GVariant* arguments,
                             const GVariantType* reply_type,
                             GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START,
                             int wait_ms = kDbusWaitMs);

}  // namespace vemlar::platform
