#pragma once

#include <filesystem>
#include <optional>

#include "platform/linux/desktop_session.h"
#include "platform/remote_desk.h"

namespace vemlar::platform {

// What remote control reaches on this desktop: input through XTest, or through mutter on GNOME's
// Wayland desktop. Made on the main thread, once GTK is up.
[[nodiscard]] RemoteDesk linux_remote_desk(SessionKind session = read_session());

// The person's Downloads folder as the desktop names it in user-dirs.dirs; nothing when it names
// none, or names the home folder itself (how a folder is switched off there).
[[nodiscard]] std::optional<std::filesystem::path> downloads_folder();

// Shows the chooser of one file to send from the main loop, without waiting for it.
void pick_file(RemoteDesk::Chosen chosen);

}  // namespace vemlar::platform
