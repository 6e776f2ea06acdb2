#include "platform/linux/linux_power_state.h"

#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "platform/linux/glib_ptr.h"
#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

// power-profiles-daemon as Debian 12 has it, on the test's bus: one read-only property.
class FakeProfiles {
 public:
  explicit FakeProfiles(const char* profile) : profile_(profile) {
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    node_.reset(g_dbus_node_info_new_for_xml(
        "<node><interface name='net.hadess.PowerProfiles'>"
        "<property name='ActiveProfile' type='s' access='read'/></interface></node>",
        nullptr));
    static constexpr GDBusInterfaceVTable kVtable = {
        .get_property = [](GDBusConnection*, const char*, const char*, const char*,
                           const char*, GError**, gpointer self) -> GVariant* {
          return g_variant_new_string(static_cast<FakeProfiles*>(self)->profile_.c_str());
        }};
    object_ = g_dbus_connection_register_object(bus_.get(), "/net/hadess/PowerProfiles",
                                                node_->interfaces[0], &kVtable, this, nullptr,
                                                nullptr);
    owner_ = g_bus_own_name_on_connection(bus_.get(), "net.hadess.PowerProfiles",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
    // Answers come from the default context, which this thread turns until the name is ours.
    while (!owned()) g_main_context_iteration(nullptr, TRUE);
  }
  ~FakeProfiles() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_.get(), object_);
  }

  // Runs the bus's answers while `work` waits for them on a thread of its own.
  template <typename F>
  auto serve_while(F work) {
    auto result = std::async(std::launch::async, work);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return result.get();
  }

 private:
  bool owned() const {
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "net.hadess.PowerProfiles"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean has = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &has);
    return has != FALSE;
  }

  std::string profile_;
  GObjectPtr<GDBusConnection> bus_;
  CPtr<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint object_ = 0;
  guint owner_ = 0;
};

std::string session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

TEST(PowerStateTest, PowerSaverProfileMeansLowPower) {
  LinuxPowerState state(session_bus(), "/nonexistent");
  EXPECT_FALSE(state.low_power());  // No daemon.
  {
    FakeProfiles profiles("power-saver");
    EXPECT_TRUE(profiles.serve_while([&] { return state.low_power(); }));
  }
  FakeProfiles profiles("balanced");
  EXPECT_FALSE(profiles.serve_while([&] { return state.low_power(); }));
}

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

TEST(PowerStateTest, HeatByTripPoints) {
  const test::TempDir root;
  LinuxPowerState state(session_bus(), root.path());
  EXPECT_EQ(state.thermal(), Thermal::Nominal);  // No zones.

  const auto zone = root / "thermal_zone0";
  write(zone / "trip_point_0_type", "passive");
  write(zone / "trip_point_0_temp", "60000");
  write(zone / "trip_point_1_type", "hot");
  write(zone / "trip_point_1_temp", "90000");
  write(zone / "trip_point_2_type", "critical");
  write(zone / "trip_point_2_temp", "100000");
  write(root / "cooling_device0" / "temp", "200000");  // Not a zone.
  write(zone / "temp", "89999");
  EXPECT_EQ(state.thermal(), Thermal::Nominal);
  write(zone / "temp", "90000");
  EXPECT_EQ(state.thermal(), Thermal::Serious);
  write(zone / "temp", "100000");
  EXPECT_EQ(state.thermal(), Thermal::Critical);

  // The hottest zone counts.
  write(zone / "temp", "20000");
  write(root / "thermal_zone1" / "temp", "95000");
  write(root / "thermal_zone1" / "trip_point_0_type", "hot");
  write(root / "thermal_zone1" / "trip_point_0_temp", "94000");
  EXPECT_EQ(state.thermal(), Thermal::Serious);
}

}  // namespace
}  // namespace vemlar::platform
