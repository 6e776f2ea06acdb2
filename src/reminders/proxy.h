#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/shared.h"

namespace vemlar::proxy {

// The web-filter program "vemlar-proxy" beside the executable that the link points to; nothing
// when it is not installed.
[[nodiscard]] std::optional<std::filesystem::path> resolve_bin(
    const std::filesystem::path& executable_link = "/proc/self/exe");

// Where the running proxy child takes requests on its loopback control API.
struct ControlEndpoint {
  uint16_t port = 0;
  std::string token;  // A secret.
};

// The supervisor of the proxy child, as the rest of the agent asks it.
class Supervisor {
 public:
  virtual ~Supervisor() = default;
  // Nothing while no child runs.
  [[nodiscard]] virtual std::optional<ControlEndpoint> endpoint() const = 0;
};

// Empty until the runtime publishes the supervisor.
inline core::Shared<std::shared_ptr<const Supervisor>> CURRENT;

}  // namespace vemlar::proxy
