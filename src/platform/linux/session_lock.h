#pragma once

#include <string>

#include "platform/screen_lock.h"

namespace vemlar::platform {

// Asks logind whether the session is locked; where logind does not say so, GNOME's screen shield;
// and where neither answers, the desktop's screen saver.
class SessionLock final : public ScreenLock {
 public:
  bool locked() override;
  // Which of them answer now, joined by "+" ("logind+gnome-screensaver"), or "none".
  [[nodiscard]] std::string sources();
};

}  // namespace vemlar::platform
