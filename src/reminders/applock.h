#pragma once

#include <atomic>

namespace vemlar::runtime {
class Application;
}  // namespace vemlar::runtime

namespace vemlar::applock {

// Whether the app-lock overlay covers the screens.
inline std::atomic<bool> UP = false;

// Takes the overlay down; nothing when it is not up.
void hide(runtime::Application& app);

}  // namespace vemlar::applock
