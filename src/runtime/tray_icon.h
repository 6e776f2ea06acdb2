#pragma once

#include <string_view>

#include "runtime/application.h"

namespace vemlar::runtime {

// Until the clock tells whom the agent greets and how their day stands, and again once nobody is
// signed in.
inline constexpr std::string_view kTrayTooltip = "Vemlar — time & activity tracking";

// Puts the icon in the tray; a left or right click on it opens the tray panel. Without a tray the
// agent goes on with the clock window as its only presence.
void build_tray(Application& app);

}  // namespace vemlar::runtime
