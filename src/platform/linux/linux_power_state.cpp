#include "platform/linux/linux_power_state.h"

#include <gio/gio.h>

#include <fstream>
#include <optional>
#include <system_error>

#include "core/text.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

constexpr int kPatienceMs = 500;

GDBusConnection* connect(const std::string& address) {
  if (address.empty()) {
    return g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  }
  constexpr auto kFlags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return g_dbus_connection_new_for_address_sync(address.c_str(), kFlags, nullptr, nullptr,
                                                nullptr);
}

std::optional<std::string> active_profile(GDBusConnection* bus, const char* name,
                                          const char* path) {
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, name, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", name, "ActiveProfile"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kPatienceMs, nullptr, nullptr));
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  const GVariantPtr value(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<long> read_number(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return core::parse_integer<long>(text);
}

std::string read_word(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  in >> text;
  return text;
}

}  // namespace

LinuxPowerState::LinuxPowerState(std::string bus_address, std::filesystem::path thermal_root)
    : bus_address_(std::move(bus_address)), thermal_root_(std::move(thermal_root)) {}

bool LinuxPowerState::low_power() {
  const GObjectPtr<GDBusConnection> bus(connect(bus_address_));
  if (!bus) return false;
  // The daemon's newer name first, then the one Debian 12 has.
  auto profile = active_profile(bus.get(), "org.freedesktop.UPower.PowerProfiles",
                                "/org/freedesktop/UPower/PowerProfiles");
  if (!profile) {
    profile = active_profile(bus.get(), "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles");
  }
  const bool saving = profile == "power-saver";
  if (!bus_address_.empty()) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return saving;
}

Thermal LinuxPowerState::thermal() {
  Thermal worst = Thermal::Nominal;
  std::error_code error;
  for (const auto& zone : std::filesystem::directory_iterator(thermal_root_, error)) {
    if (!zone.path().filename().string().starts_with("thermal_zone")) continue;
    const auto temperature = read_number(zone.path() / "temp");
    if (!temperature) continue;
    for (int trip = 0; trip < 64; ++trip) {
      const auto prefix = zone.path() / ("trip_point_" + std::to_string(trip));
      const std::string type = read_word(prefix.string() + "_type");
      if (type.empty()) break;
      const auto at = read_number(prefix.string() + "_temp");
      if (!at || *temperature < *at) continue;
      if (type == "critical") worst = Thermal::Critical;
      if (type == "hot" && worst != Thermal::Critical) worst = Thermal::Serious;
    }
  }
  return worst;
}

}  // namespace vemlar::platform
