#pragma once

#include "platform/idle.h"

namespace vemlar::platform {

// GNOME's own count since the last input event, from mutter's idle monitor on the session bus. On
// Wayland it is the only one: Xwayland has no screen-saver extension, and input reaches the
// compositor, not the X server.
class MutterInputIdle final : public InputIdle {
 public:
  core::Result<std::chrono::milliseconds, std::string> idle_time() override;
};

}  // namespace vemlar::platform
