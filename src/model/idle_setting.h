#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace vemlar::idle {

// The organisation's idle policy.
struct IdleSetting {
  std::vector<std::string> meeting_apps;  // Application names or web hosts.
  uint32_t after_mins = 0;
  uint32_t revision = 0;
  bool ask_on_return = false;
  bool meeting_not_idle = false;

  // The "idle" member of a consent answer. Nothing unless it has a usable "afterMins"; the other
  // members fall back to their defaults.
  [[nodiscard]] static std::optional<IdleSetting> from_wire(
      const std::optional<json::Value>& value);

  bool operator==(const IdleSetting&) const = default;
};

}  // namespace vemlar::idle
