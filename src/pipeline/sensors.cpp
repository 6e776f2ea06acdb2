#include "pipeline/sensors.h"

#include "pipeline/activity.h"
#include "pipeline/browser.h"

namespace vemlar::pipeline {

std::optional<std::chrono::milliseconds> live_idle(platform::InputIdle& idle) {
  const auto reading = activity::idle_time(idle);
  if (!reading) return std::nullopt;
  return *reading;
}

std::optional<window::ActiveWindow> live_foreground(platform::Windows& windows) {
  auto window = window::x11::active_window(windows);
  if (!window) return std::nullopt;
  return std::move(*window);
}

std::optional<window::ActiveWindow> live_app_identity(platform::Windows& windows) {
  auto window = window::x11::active_app(windows);
  if (!window) return std::nullopt;
  return std::move(*window);
}

std::optional<std::string> live_url(platform::Windows& windows, platform::Browsers& browsers,
                                    const core::Clock& clock) {
  const auto raw = browser::atspi::foreground_browser_url(windows, browsers, clock);
  if (!raw) return std::nullopt;
  return browser::sanitise_page_url(*raw);
}

Sensors sensors_of(platform::Sensing sensing, const core::Clock& clock) {
  return {
      .idle = [&idle = sensing.idle] { return live_idle(idle); },
      .foreground = [&windows = sensing.windows] { return live_foreground(windows); },
      .app_identity = [&windows = sensing.windows] { return live_app_identity(windows); },
      .url = [&windows = sensing.windows, &browsers = sensing.browsers,
              &clock] { return live_url(windows, browsers, clock); },
      .windows = [&windows = sensing.windows] { return window::on_screen_windows(windows); },
      .screen_locked =
          [&screen_lock = sensing.screen_lock] {
            return activity::lock::screen_locked(screen_lock);
          },
  };
}

}  // namespace vemlar::pipeline
