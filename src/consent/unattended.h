#pragma once

#include <atomic>
#include <filesystem>

// The person's own switch for remote control that starts without asking them first. It is kept in
// "remote-control.json" in the data directory.
namespace vemlar::unattended {

inline std::atomic<bool> ALLOWED = false;

// Off unless the file is readable and says on.
void load(const std::filesystem::path& dir);

// Switches off and deletes the file.
void forget(const std::filesystem::path& dir);

}  // namespace vemlar::unattended
