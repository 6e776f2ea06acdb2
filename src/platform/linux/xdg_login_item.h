#pragma once

#include "platform/computer.h"
#include "platform/login_item.h"

namespace vemlar::platform {

// An entry in the XDG autostart folder. One that the person switched off in the desktop's settings,
// or that starts a copy of the program from somewhere else, does not count as enabled.
class XdgLoginItem final : public LoginItem {
 public:
  explicit XdgLoginItem(const Computer& computer) : computer_(computer) {}

  core::IoResult<bool> enabled() const override;
  core::IoResult<void> set_enabled(bool enabled) override;

 private:
  core::IoResult<std::string> command_line() const;

  const Computer& computer_;
};

}  // namespace vemlar::platform
