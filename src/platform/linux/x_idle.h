#pragma once

#include "platform/idle.h"

namespace vemlar::platform {

// The X server's own count since the last input event, from its screen-saver extension.
class XInputIdle final : public InputIdle {
 public:
  core::Result<std::chrono::milliseconds, std::string> idle_time() override;
};

}  // namespace vemlar::platform
