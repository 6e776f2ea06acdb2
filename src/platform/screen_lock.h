#pragma once

namespace vemlar::platform {

// Whether the person's session shows its lock screen. Blocking and thread-safe.
class ScreenLock {
 public:
  virtual ~ScreenLock() = default;
  // False when nothing can tell.
  [[nodiscard]] virtual bool locked() = 0;
};

}  // namespace vemlar::platform
