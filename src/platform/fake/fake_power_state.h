#pragma once

#include <atomic>

#include "platform/power_state.h"

namespace vemlar::platform {

class FakePowerState final : public PowerState {
 public:
  bool low_power() override { return saving; }
  Thermal thermal() override { return heat; }

  std::atomic<bool> saving = false;
  std::atomic<Thermal> heat = Thermal::Nominal;
};

}  // namespace vemlar::platform
