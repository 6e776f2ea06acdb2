#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "platform/idle.h"
#include "platform/screen_lock.h"

// What the person is doing at the computer: how long since the last input, and the lock screen.
namespace vemlar::activity {

// Carries its complete text.
struct ActivityError {
  std::string message;
  bool operator==(const ActivityError&) const = default;
};

[[nodiscard]] inline const std::string& text(const ActivityError& error) { return error.message; }

// Blocking: run it on the blocking pool.
[[nodiscard]] core::Result<std::chrono::milliseconds, ActivityError> idle_time(
    platform::InputIdle& idle);

namespace lock {

// False when nothing can tell. Blocking.
[[nodiscard]] bool screen_locked(platform::ScreenLock& screen_lock);

}  // namespace lock

}  // namespace vemlar::activity
