#pragma once

#include "runtime/application.h"

namespace vemlar::runtime {

// Puts the icon in the tray; a left or right click on it opens the tray panel. Without a tray the
// agent goes on with the clock window as its only presence.
void build_tray(Application& app);

}  // namespace vemlar::runtime
