#include "pipeline/window.h"

#include <fmt/core.h>

#include "core/text.h"

namespace vemlar::window {

std::string text(const WindowError& error) {
  if (std::holds_alternative<NoActiveWindow>(error)) return "no active window";
  if (const auto* failed = std::get_if<QueryFailed>(&error)) {
    return fmt::format("active-window query failed: {}", failed->detail);
  }
  if (const auto* waiting = std::get_if<NotAnswering>(&error)) {
    return fmt::format("front window: {}", waiting->reason);
  }
  return "active-window detection is not supported on this platform";
}

namespace {

WindowError error_of(platform::WindowsError error) {
  switch (error) {
    case platform::WindowsError::NoDisplay:
      return Unsupported{};
    case platform::WindowsError::ReaderNotLoaded:
      return NotAnswering{"waiting for the next sign-in"};
    case platform::WindowsError::ReaderSwitchedOff:
      return NotAnswering{"user extensions are switched off"};
    case platform::WindowsError::NoWindowManager:
    case platform::WindowsError::NoActiveWindow:
      break;
  }
  return NoActiveWindow{};
}

std::optional<std::string> unless_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::string cut(std::string_view text, size_t units) {
  return std::string(core::first_utf16_units(text, units));
}

}  // namespace

namespace x11 {

core::Result<ActiveWindow, WindowError> active_app(platform::Windows& windows) {
  auto window = active_window(windows);
  if (window) window->title.reset();
  return window;
}

core::Result<ActiveWindow, WindowError> active_window(platform::Windows& windows) {
  const auto front = windows.front();
  if (!front) return core::fail(error_of(front.error()));
  ActiveWindow active{
      .app_name = cut(front->app_name.value_or(""), kLongestAppName),
      .bundle_id = front->app_id,
      .title = windows.may_read_titles() ? unless_empty(front->title) : std::nullopt,
  };
  if (active.app_name.empty()) active.app_name = "unknown";
  if (active.title) active.title = cut(*active.title, kLongestTitle);
  return active;
}

std::string title_probe(platform::Windows& windows) {
  const auto counts = windows.counts();
  if (!counts) {
    return counts.error() == platform::WindowsError::NoActiveWindow ? "no-frontmost-app"
                                                                    : "no-window-manager";
  }
  return fmt::format("windows={} layer0={} mine={} titled={}", counts->windows, counts->ordinary,
                     counts->front_process, counts->front_titled);
}

}  // namespace x11

std::optional<std::vector<screen::ScreenWindow>> on_screen_windows(platform::Windows& windows) {
  auto shown = windows.on_screen();
  if (!shown) return std::nullopt;
  std::vector<screen::ScreenWindow> list;
  list.reserve(shown->size());
  for (platform::AppWindow& window : *shown) {
    list.push_back({
        .frame = {.x = window.frame.position.x,
                  .y = window.frame.position.y,
                  .width = window.frame.size.width,
                  .height = window.frame.size.height},
        .bundle_id = unless_empty(window.app_id),
        .title = unless_empty(window.title),
        .app_name = window.app_name.value_or(""),
    });
  }
  return list;
}

bool screen_recording_permitted(platform::Windows& windows) { return windows.may_capture(); }

}  // namespace vemlar::window
