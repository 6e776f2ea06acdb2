#include "platform/linux/linux_power_state.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/bus_service.h"
#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

// power-profiles-daemon as Debian 12 has it, on the test's bus.
class FakeProfiles {
 public:
  explicit FakeProfiles(const char* profile)
      : profile_(profile),
        service_("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                 "<property name='ActiveProfile' type='s' access='read'/>",
                 [this](std::string_view method, GVariant*) -> GVariant* {
                   if (method != "Get") return nullptr;
                   return g_variant_new("(v)", g_variant_new_string(profile_.c_str()));
                 }) {}

 private:
  std::string profile_;
  test::BusService service_;
};

std::string session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

TEST(PowerStateTest, PowerSaverProfileMeansLowPower) {
  LinuxPowerState state(session_bus(), "/nonexistent");
  EXPECT_FALSE(state.low_power());  // No daemon.
  {
    const FakeProfiles profiles("power-saver");
    EXPECT_TRUE(state.low_power());
  }
  const FakeProfiles profiles("balanced");
  EXPECT_FALSE(state.low_power());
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
