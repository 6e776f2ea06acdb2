#pragma once

#include <filesystem>
#include <string>

#include "platform/power_state.h"

namespace vemlar::platform {

// power-profiles-daemon's active profile, and the thermal zones' temperatures against their
// trip points: serious from a "hot" trip, critical from a "critical" one.
class LinuxPowerState final : public PowerState {
 public:
  // An empty bus address means the system bus.
  explicit LinuxPowerState(std::string bus_address = {},
                           std::filesystem::path thermal_root = "/sys/class/thermal");

  bool low_power() override;
  Thermal thermal() override;

 private:
  std::string bus_address_;
  std::filesystem::path thermal_root_;
};

}  // namespace vemlar::platform
