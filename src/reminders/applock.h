#pragma once

#include <atomic>

namespace vemlar::applock {

// Whether the app-lock overlay covers the screens.
inline std::atomic<bool> UP = false;

}  // namespace vemlar::applock
