#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/geometry.h"
#include "testing/process.h"

// The desktops that people use, on the test desktop's display: their bars, tray hosts and
// notification daemons, as whole-agent tests meet them.
namespace vemlar::test {

// The bus names and paths ("name/path") of the items that the desktop's StatusNotifierWatcher
// lists; nothing when no watcher answers.
[[nodiscard]] std::optional<std::vector<std::string>> registered_tray_items();

// Xfce's panel along the top of the screen, with its tray alone, which holds the
// StatusNotifierWatcher and hosts the items; and dunst, which shows the notifications. The window
// manager is test::Screen's; Screen::dock("Xfce4-panel") finds the panel, which shrinks to fit
// the tray's icons.
class XfceDesktop {
 public:
  XfceDesktop();

  // The titles of every notification that dunst has been sent, oldest first.
  [[nodiscard]] std::vector<std::string> notifications() const;

 private:
  Process settings_;
  std::optional<Process> panel_;
  std::optional<Process> notifications_;
};

// GNOME Shell on X11 as the window manager and notification daemon, with Debian's AppIndicator
// extension for tray icons. Use it with test::Screen's WindowManager::TheTests. Slow to start.
class GnomeShell {
 public:
  GnomeShell();

  [[nodiscard]] bool started() const { return started_; }
  // True when this computer forbids what the shell needs to run apart from the real session.
  [[nodiscard]] bool impossible_here() { return !shell_.running() && shell_.wait() == 77; }

  // The value of a JavaScript expression inside the shell, where `Main` is its main module.
  [[nodiscard]] core::Result<json::Value, std::string> eval(std::string_view expression) const;

  // Where the top bar draws the tray item whose id is `id`.
  [[nodiscard]] std::optional<platform::Rect> tray_icon(std::string_view id) const;

  // The program name that the top bar shows beside "Activities", for the focused window.
  [[nodiscard]] std::string top_bar_name() const;

  // The titles of the notifications in the shell's message list, oldest first.
  [[nodiscard]] std::vector<std::string> notifications() const;

  // What the shell printed.
  [[nodiscard]] std::string output() const { return shell_.output(); }

 private:
  Process shell_;
  std::optional<Process> notifications_;
  bool started_ = false;
};

}  // namespace vemlar::test
