#pragma once

#include "platform/screen_lock.h"

namespace vemlar::platform {

// Asks logind whether the session is locked, and where logind cannot tell, the desktop's screen
// saver.
class SessionLock final : public ScreenLock {
 public:
  bool locked() override;
};

}  // namespace vemlar::platform
