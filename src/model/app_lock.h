#pragma once

#include <atomic>

// What the other subsystems see of the app lock.
namespace vemlar::applock {

// Whether the app-lock overlay covers the screens. Changed only with the lock's state held.
inline std::atomic<bool> UP = false;

}  // namespace vemlar::applock
