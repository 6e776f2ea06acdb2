#include "pipeline/activity.h"

#include <fmt/core.h>

namespace vemlar::activity {

core::Result<std::chrono::milliseconds, ActivityError> idle_time(platform::InputIdle& idle) {
  auto reading = idle.idle_time();
  if (!reading) return core::fail(ActivityError{std::move(reading).error()});
  if (*reading < std::chrono::milliseconds::zero()) {
    return core::fail(ActivityError{fmt::format("implausible idle seconds: {}",
                                                std::chrono::duration<double>(*reading).count())});
  }
  return *reading;
}

namespace lock {

bool screen_locked(platform::ScreenLock& screen_lock) { return screen_lock.locked(); }

}  // namespace lock

}  // namespace vemlar::activity
