#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

// The person's own switch for remote control that starts without asking them first. It is kept in
// "remote-control.json" in the data directory.
namespace vemlar::unattended {

inline std::atomic<bool> ALLOWED = false;

// The file's text as read: nothing when it does not hold the one switch.
[[nodiscard]] std::optional<bool> read_stored(std::string_view text);

// Off unless the file is readable and says on.
void load(const std::filesystem::path& dir);

inline constexpr std::string_view kControlled =
    "Somebody is controlling this computer. Press Stop on the bar at the top of the screen first.";
inline constexpr std::string_view kNotSaved = "Could not save that. Try again.";

// Saves the choice, then makes it the switch. Switching on is refused while a remote controller is
// in control; switching off then also stops that session. The error is a sentence for the person.
[[nodiscard]] core::Result<void, std::string> set(const std::filesystem::path& dir, bool on);

// Switches off and deletes the file.
void forget(const std::filesystem::path& dir);

}  // namespace vemlar::unattended
