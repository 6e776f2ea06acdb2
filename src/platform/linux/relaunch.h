#pragma once

#include <filesystem>
#include <system_error>

namespace vemlar::platform {

// Replaces this process with a fresh run of `program`, which inherits only the standard streams
// and the environment. Returns only when that fails.
[[nodiscard]] std::error_code relaunch(const std::filesystem::path& program);

// The helper processes of the run before a relaunch are still this process's children, and would
// stay as zombies. Call before starting any child; the GLib main loop collects them.
void reap_inherited_children();

}  // namespace vemlar::platform
