#pragma once

#include <filesystem>
#include <optional>

namespace vemlar::platform {

// The folder of all the agent's files, under XDG_DATA_HOME or else ~/.local/share; nothing when the
// environment names neither. Whoever needs it to exist calls core::create_private_directory.
[[nodiscard]] std::optional<std::filesystem::path> app_data_dir();

// An XDG base directory: the one that `variable` names, or else `under_home` in the home directory.
[[nodiscard]] std::optional<std::filesystem::path> xdg_base_dir(const char* variable,
                                                                const char* under_home);

// The person's download folder as "user-dirs.dirs" in the XDG configuration folder names it, when
// that folder exists.
[[nodiscard]] std::optional<std::filesystem::path> download_dir();

}  // namespace vemlar::platform
