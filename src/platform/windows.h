#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/geometry.h"

namespace vemlar::platform {

// One window of an application, as the window system describes it.
struct AppWindow {
  std::optional<std::string> app_name;  // The desktop file's name, else the window's class.
  std::optional<std::string> app_id;    // The desktop file's id, without ".desktop".
  std::optional<std::string> title;     // None when empty.
  std::optional<int> pid;               // Of the process that shows it, when it says.
  Rect frame;                           // With its decorations, in pixels of the whole screen.

  bool operator==(const AppWindow&) const = default;
};

enum class WindowsError {
  NoDisplay,        // There is no window system to ask.
  NoWindowManager,  // Nothing manages the windows, so none is in front.
  NoActiveWindow,
  // The desktop tells the windows only through a reader of the agent's that it loads at sign-in,
  // and has not loaded it yet.
  ReaderNotLoaded,
  // The same, where the person has switched such readers off.
  ReaderSwitchedOff,
};

// Counts over the managed windows for diagnostics: the front process's own, and which of those
// have a title.
struct WindowCounts {
  int windows = 0;
  int ordinary = 0;  // Normal windows and dialogs.
  int front_process = 0;
  int front_titled = 0;
  bool operator==(const WindowCounts&) const = default;
};

// The windows on the person's screen. Blocking and thread-safe: every call asks afresh.
class Windows {
 public:
  virtual ~Windows() = default;

  [[nodiscard]] virtual core::Result<AppWindow, WindowsError> front() = 0;
  // The normal windows and dialogs that can be seen, front to back; none when they cannot be read.
  [[nodiscard]] virtual std::optional<std::vector<AppWindow>> on_screen() = 0;
  // One window of each application that has one, the front one first.
  [[nodiscard]] virtual std::vector<AppWindow> applications() = 0;
  [[nodiscard]] virtual core::Result<WindowCounts, WindowsError> counts() = 0;
  // Whether the agent can read what the screen shows.
  [[nodiscard]] virtual bool may_capture() = 0;
  // Whether the windows' titles may be read: where the screen may be read, and where the desktop
  // tells them to the agent on purpose.
  [[nodiscard]] virtual bool may_read_titles() { return may_capture(); }
};

}  // namespace vemlar::platform
