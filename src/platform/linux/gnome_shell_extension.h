#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

// Installs a GNOME Shell extension of the agent's for the person: its folder in the person's
// extensions folder, and its uuid in the shell's list of extensions to load.
namespace vemlar::platform {

struct ExtensionFile {
  std::string_view name;  // A plain file name.
  std::string_view bytes;
};

enum class ExtensionError {
  NoDataFolder,     // The environment names no data folder.
  CannotCreate,     // The extensions folder cannot be made or opened.
  NotOurs,          // It is a link, or not the person's own.
  CannotWrite,      // A file or the folder could not be written or put in place.
  NoShellSettings,  // GNOME Shell's settings are not installed.
};

[[nodiscard]] std::string_view text(ExtensionError error);

// Whether the folder was written, or held these files already.
enum class Installed { Written, Unchanged };

// $XDG_DATA_HOME/gnome-shell/extensions, where the shell looks for the person's extensions.
[[nodiscard]] core::Result<std::filesystem::path, ExtensionError> user_extensions_dir();

// Makes `extensions`/`uuid` hold exactly `files`, unless it does already. A folder that is there is
// replaced whole and at once, so that the shell never finds half of one; a link or a file in its
// place is replaced, never followed.
[[nodiscard]] core::Result<Installed, ExtensionError> write_extension(
    const std::filesystem::path& extensions, std::string_view uuid,
    std::span<const ExtensionFile> files);

// Adds `uuid` to org.gnome.shell enabled-extensions, keeping the others; the shell loads it from
// its next start.
[[nodiscard]] core::Result<void, ExtensionError> enable_extension(std::string_view uuid);

// Whether the person has switched every extension of their own off (disable-user-extensions).
[[nodiscard]] bool user_extensions_switched_off();

}  // namespace vemlar::platform
