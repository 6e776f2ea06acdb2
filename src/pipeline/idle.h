#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemlar::idle {

// The organisation's idle policy.
struct IdleSetting {
  std::vector<std::string> meeting_apps;  // Application names or web hosts.
  uint32_t after_mins = 0;
  uint32_t revision = 0;
  bool ask_on_return = false;
  bool meeting_not_idle = false;

  bool operator==(const IdleSetting&) const = default;
};

}  // namespace vemlar::idle
