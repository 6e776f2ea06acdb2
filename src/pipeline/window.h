#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "model/screen.h"
#include "platform/windows.h"

namespace vemlar::window {

// The longest application name and window title that the server takes, in UTF-16 units. A sample
// is cut to them, or its records could never be sent.
inline constexpr size_t kLongestAppName = 512;
inline constexpr size_t kLongestTitle = 2048;

// The frontmost application and its window.
struct ActiveWindow {
  std::string app_name;                  // "unknown" when the application has no name.
  std::optional<std::string> bundle_id;  // An empty id stays an empty text.
  std::optional<std::string> title;

  bool operator==(const ActiveWindow&) const = default;
};

struct NoActiveWindow {
  bool operator==(const NoActiveWindow&) const = default;
};
struct QueryFailed {
  std::string detail;
  bool operator==(const QueryFailed&) const = default;
};
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};
// What tells the front window does not answer yet, and why: a state of the desktop to report as
// it is, not a failure.
struct NotAnswering {
  std::string reason;
  bool operator==(const NotAnswering&) const = default;
};

// Why the front window could not be told.
using WindowError = std::variant<NoActiveWindow, QueryFailed, Unsupported, NotAnswering>;

[[nodiscard]] std::string text(const WindowError& error);

// The sensors of the windows on the X display. Each asks afresh and blocks; run them on the
// blocking pool.
namespace x11 {

// The front application, without its window's title.
[[nodiscard]] core::Result<ActiveWindow, WindowError> active_app(platform::Windows& windows);
// The same with the title, which is read only where the screen may be recorded.
[[nodiscard]] core::Result<ActiveWindow, WindowError> active_window(platform::Windows& windows);
// A line for diagnostics about what the window manager tells of the front application.
[[nodiscard]] std::string title_probe(platform::Windows& windows);

}  // namespace x11

// The windows that can be seen, front to back; none when they cannot be read.
[[nodiscard]] std::optional<std::vector<screen::ScreenWindow>> on_screen_windows(
    platform::Windows& windows);

// Whether the agent may record the screen: on X it may, in a Wayland session it may not.
[[nodiscard]] bool screen_recording_permitted(platform::Windows& windows);

}  // namespace vemlar::window
