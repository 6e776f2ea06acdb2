#pragma once

#include "core/files.h"

namespace vemlar::platform {

// Starts the agent, without arguments, when the person logs in. Thread-safe; calls may touch files.
class LoginItem {
 public:
  virtual ~LoginItem() = default;

  [[nodiscard]] virtual core::IoResult<bool> enabled() const = 0;

  // Succeeds also when it already was as asked.
  [[nodiscard]] virtual core::IoResult<void> set_enabled(bool enabled) = 0;
};

}  // namespace vemlar::platform
