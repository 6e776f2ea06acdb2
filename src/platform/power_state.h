#pragma once

#include <cstdint>

namespace vemlar::platform {

// How hot the computer runs.
enum class Thermal : uint8_t { Nominal, Fair, Serious, Critical };

// Whether the computer asks programs to spare its power. Blocking; thread-safe.
class PowerState {
 public:
  virtual ~PowerState() = default;

  // The person chose to save power (a "power-saver" profile).
  [[nodiscard]] virtual bool low_power() = 0;
  [[nodiscard]] virtual Thermal thermal() = 0;
};

}  // namespace vemlar::platform
