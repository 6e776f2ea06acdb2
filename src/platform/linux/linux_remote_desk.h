#pragma once

#include <filesystem>
#include <optional>

#include "platform/remote_desk.h"

namespace vemlar::platform {

// What remote control reaches on this X desktop. Made on the main thread, once GTK is up.
[[nodiscard]] RemoteDesk linux_remote_desk();

// The person's Downloads folder as the desktop names it in user-dirs.dirs; nothing when it names
// none, or names the home folder itself (how a folder is switched off there).
[[nodiscard]] std::optional<std::filesystem::path> downloads_folder();

// Shows the chooser of one file to send from the main loop, without waiting for it.
void pick_file(RemoteDesk::Chosen chosen);

}  // namespace vemlar::platform
