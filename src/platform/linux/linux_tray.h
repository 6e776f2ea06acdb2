#pragma once

#include <memory>

#include "platform/tray.h"

namespace vemlar::platform {

// A StatusNotifierItem while a watcher lists it, and otherwise an icon for an XEmbed tray.
// GTK must have been initialised before `show`.
[[nodiscard]] std::unique_ptr<Tray> make_linux_tray();

}  // namespace vemlar::platform
