#pragma once

#include <chrono>
#include <string>

#include "core/result.h"

namespace vemlar::platform {

// Time since the person last used the keyboard or the pointer. Blocking and thread-safe.
class InputIdle {
 public:
  virtual ~InputIdle() = default;
  // The error is a complete sentence.
  [[nodiscard]] virtual core::Result<std::chrono::milliseconds, std::string> idle_time() = 0;
};

}  // namespace vemlar::platform
