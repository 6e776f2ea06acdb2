#pragma once

#include <filesystem>
#include <optional>

namespace vemlar::proxy {

// The web-filter program "vemlar-proxy" beside the executable that the link points to; nothing
// when it is not installed.
[[nodiscard]] std::optional<std::filesystem::path> resolve_bin(
    const std::filesystem::path& executable_link = "/proc/self/exe");

}  // namespace vemlar::proxy
