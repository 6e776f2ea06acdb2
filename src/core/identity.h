#pragma once

#include <string_view>

namespace vemlar::core {

// Names the data directory, the keychain service and the application on the session bus.
inline constexpr std::string_view kAppId = "com.halvoco.vemlar.agent";
inline constexpr std::string_view kProductName = "Vemlar";
inline constexpr std::string_view kAgentVersion = "0.11.0";
// The "apiVersion" of the server protocol that the agent speaks.
inline constexpr std::string_view kApiVersion = "v1";
// How the agent names its operating system to the server.
inline constexpr std::string_view kPlatformName = "linux";

}  // namespace vemlar::core
