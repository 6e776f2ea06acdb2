#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/geometry.h"
#include "testing/process.h"
#include "testing/sandbox.h"

struct _GVariant;
struct _GDBusConnection;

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

// What the test desktop's GNOME Wayland session (gnome/run-gnome-wayland) is started with.
struct WaylandOptions {
  bool second_monitor = false;  // 1280 x 1024 right of the first one's 1920 x 1080.
  // Stand-ins for GDM and logind, without which the shell has no lock screen; the logind may
  // ignore the hint that the shell sets when it locks.
  bool lock_screen = false;
  bool logind_ignores_lock = false;
  // The person's earlier "Share" in the desktop's screen cast dialog, with "Remember this
  // selection": the portal's permission store holds this restore token for every monitor, and the
  // agent's data folder holds the token and the grant, so that the agent's casts start silently.
  std::optional<std::string> screen_cast_grant = std::nullopt;
};

// A headless GNOME Shell as the Wayland compositor, with Xwayland, its own buses, pipewire, the
// portals and Debian's AppIndicator extension, as Debian's default desktop is. While it lives, the
// test's process and the programs it starts are in that session: DISPLAY is Xwayland's (so make
// test::Screen after it, with WindowManager::TheTests), and the session bus and the system bus are
// the session's own. Slow to start.
class GnomeWayland {
 public:
  explicit GnomeWayland(WaylandOptions options = {});

  [[nodiscard]] bool started() const { return started_; }
  // True when this computer forbids what the session needs to run apart from the real one.
  [[nodiscard]] bool impossible_here() { return !session_.running() && session_.wait() == 77; }

  [[nodiscard]] core::Result<json::Value, std::string> eval(std::string_view expression) const;
  [[nodiscard]] std::optional<platform::Rect> tray_icon(std::string_view id) const;
  [[nodiscard]] std::vector<std::string> notifications() const;
  // Opens the item's menu as a click on its icon would, through the item's own Activate. (A click
  // through the compositor's remote input must look for the icon once that input has started: the
  // shell's "Stop Screen Sharing" button then takes the icon's old place.)
  [[nodiscard]] bool activate_tray_item(platform::Point at) const;
  // Locks the screen as the person would, through GNOME's screen saver. The lock screen switches
  // the extensions off, and eval() with them, until it goes.
  [[nodiscard]] bool lock_screen() const;
  // GNOME's own count since the last input, as the agent reads it.
  [[nodiscard]] std::optional<std::chrono::milliseconds> idle_time() const;
  // A picture of every monitor, as the shell draws them, in a PNG file; false when none is made.
  [[nodiscard]] bool save_screenshot(const std::filesystem::path& png) const;
  // The monitors, as the shell lays them out.
  [[nodiscard]] std::vector<platform::Rect> monitors() const;
  // The titles of every window, the portal's dialogs too.
  [[nodiscard]] std::vector<std::string> window_titles() const;
  // Closes the window of that title as its close button would; false when there is none.
  [[nodiscard]] bool close_window(std::string_view title) const;
  // The frame of the window of that title; nothing when there is none.
  [[nodiscard]] std::optional<platform::Rect> frame_of(std::string_view title) const;
  // Whether the window of that title has the shell's focus. (The program itself may learn of it
  // a moment later.)
  [[nodiscard]] bool has_focus(std::string_view title) const;

  [[nodiscard]] std::string output() const { return session_.output(); }

 private:
  Process session_;
  std::list<ScopedEnv> environment_;
  bool started_ = false;
};

// The desktop that a whole-agent test runs on, as its parameter: the test desktop's X server with
// its one 1280 x 800 monitor, or GNOME's Wayland session on two monitors.
enum class Desk { X11, GnomeWaylandTwoMonitors };

[[nodiscard]] std::string_view name(Desk desk);

// Starts GNOME's session where the desk asks for it. A test fixture takes it as its first base: the
// keyring, the display and the agent are the session's then.
class OnDesk {
 protected:
  explicit OnDesk(Desk desk);

  // The reason to skip, when this computer cannot run the desk.
  [[nodiscard]] std::optional<std::string> impossible();
  // The first monitor, where the agent puts its windows.
  [[nodiscard]] platform::Rect primary_monitor() const;

  std::optional<GnomeWayland> gnome_;
};

// Someone at the keyboard and the mouse as the compositor sees them, through mutter's remote
// desktop interface. XTest on Xwayland reaches X programs only; this reaches every window and the
// shell's idle count.
class CompositorInput {
 public:
  CompositorInput();
  ~CompositorInput();
  CompositorInput(const CompositorInput&) = delete;
  CompositorInput& operator=(const CompositorInput&) = delete;

  [[nodiscard]] bool started() const { return !session_.empty(); }
  bool move_pointer_by(double dx, double dy) const;
  // Presses the keys, by their X keysyms, in turn and lets them go in reverse.
  bool press_keys(const std::vector<uint32_t>& keysyms) const;

 private:
  bool call(const char* method, _GVariant* arguments) const;

  // Mutter ends the session when the connection that made it closes.
  _GDBusConnection* bus_;
  std::string session_;
};

}  // namespace vemlar::test
