#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "model/screen.h"
#include "pipeline/window.h"
#include "platform/sensing.h"

namespace vemlar::pipeline {

// The blocking readings of the computer that capture and live views take. Each asks afresh on every
// call and runs on the blocking pool; a failed reading is none, never an error.
struct Sensors {
  std::function<std::optional<std::chrono::milliseconds>()> idle;     // Since the last input.
  std::function<std::optional<window::ActiveWindow>()> foreground;    // With the window's title.
  std::function<std::optional<window::ActiveWindow>()> app_identity;  // Without a title.
  std::function<std::optional<std::string>()> url;  // The front browser tab's cleaned address.
  std::function<std::optional<std::vector<screen::ScreenWindow>>()> windows;  // Front to back.
  std::function<bool()> screen_locked;
};

// The sensors as readings: each failure is none.
[[nodiscard]] std::optional<std::chrono::milliseconds> live_idle(platform::InputIdle& idle);
[[nodiscard]] std::optional<window::ActiveWindow> live_foreground(platform::Windows& windows);
[[nodiscard]] std::optional<window::ActiveWindow> live_app_identity(platform::Windows& windows);
// The front tab's address, cleaned; none also for an address that is not fit to record.
[[nodiscard]] std::optional<std::string> live_url(platform::Windows& windows,
                                                  platform::Browsers& browsers,
                                                  const core::Clock& clock);

// The six readings of `sensing`, which must outlive them, as the capture loop and live views
// take them.
[[nodiscard]] Sensors sensors_of(platform::Sensing sensing, const core::Clock& clock);

}  // namespace vemlar::pipeline
