#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/screen.h"
#include "pipeline/window.h"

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

}  // namespace vemlar::pipeline
