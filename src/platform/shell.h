#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/geometry.h"

namespace vemlar::platform {

// In physical pixels.
struct Monitor {
  Rect bounds;
  Rect work_area;  // What the desktop's bars leave free.
  double scale_factor = 1;
  bool primary = false;
};

// A window that shows one page of the web application. Sizes are in logical points.
struct WindowSpec {
  std::string label;
  std::string page;  // Such as "index.html?view=tray".
  std::string title;
  Size size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool centred = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;  // By the person; Shell::set_size always works.
  bool maximizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool in_task_bar = true;
  bool remembered = true;   // Opens with the size and decorations it last had.
  bool sticky = false;      // On every workspace.
  bool takes_focus = true;  // False: clicks go through to the page, the keyboard stays elsewhere.
  bool minimisable = true;
  bool closable = true;  // By the window manager's own button and keys.
  // Shown full screen on the monitor where it stands, above the desktop's bars: a window manager
  // keeps other windows, even those on top, out of the bars' room.
  bool fills_monitor = false;
};

// In physical pixels.
struct WindowGeometry {
  Point outer_position;
  Size inner_size;
  double scale_factor = 1;
  std::optional<Monitor> monitor;
};

// A call from one of our own pages; the shell lets no other through.
struct PageCall {
  // The JSON text that the page's promise resolves to, or the text it is rejected with.
  using Answer = core::Result<std::string, std::string>;

  std::string window;  // The label of the calling window.
  std::string command;
  json::Value arguments;
  std::function<void(Answer)> reply;  // Call once, from any thread.
};

// What the shell tells the application, always on the main thread.
struct ShellEvents {
  std::function<void()> second_launch;
  std::function<void(PageCall)> page_call;
  // Whether the window may close.
  std::function<bool(std::string_view label)> close_requested;
  std::function<void(std::string_view label)> focus_lost;
};

// The agent's windows, by label. Callable from any thread: calls are carried out on the main thread
// in order, and those that give a result wait for it. An operation on a window that does not exist
// does nothing.
class Shell {
 public:
  virtual ~Shell() = default;

  virtual void set_events(ShellEvents events) = 0;

  [[nodiscard]] virtual core::Result<void, std::string> create_window(const WindowSpec& spec) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
  [[nodiscard]] virtual bool is_visible(std::string_view label) = 0;
  [[nodiscard]] virtual std::optional<WindowGeometry> geometry(std::string_view label) = 0;
  [[nodiscard]] virtual std::vector<Monitor> monitors() = 0;
  // The labels of the windows whose label begins with `prefix`, in label order.
  [[nodiscard]] virtual std::vector<std::string> windows_with_prefix(std::string_view prefix) = 0;
  [[nodiscard]] virtual bool is_minimised(std::string_view label) = 0;
  // The monitor that holds the window's centre; nothing for a window that does not exist.
  [[nodiscard]] virtual std::optional<Monitor> monitor_of(std::string_view label) = 0;
  // Whether the window has the keyboard focus.
  [[nodiscard]] virtual bool is_focused(std::string_view label) = 0;

  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Also brings a minimised window back. A hidden one stays hidden.
  virtual void focus(std::string_view label) = 0;
  // Asks as the person would: ShellEvents::close_requested decides.
  virtual void close(std::string_view label) = 0;
  // Takes the window away without asking, as its owner may.
  virtual void destroy(std::string_view label) = 0;
  virtual void unminimise(std::string_view label) = 0;
  // Above every window that does not ask the same, for as long as it is shown.
  virtual void set_always_on_top(std::string_view label, bool on) = 0;
  // In logical points; kept within the window's minimum and maximum.
  virtual void set_size(std::string_view label, Size size) = 0;
  // In physical pixels.
  virtual void set_position(std::string_view label, Point position) = 0;
  virtual void centre(std::string_view label) = 0;
  // Lets the window follow the pointer until its button is released.
  virtual void start_dragging(std::string_view label) = 0;

  // Lets `event` reach the window's page.
  virtual void subscribe(std::string_view label, std::string_view event) = 0;
  // Sends `event` to every page that subscribed to it.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;

  // Hands a link to the desktop's handler for its scheme, without waiting for it. Never a shell.
  [[nodiscard]] virtual core::Result<void, std::string> open_uri(std::string_view uri) = 0;

  // Ends the event loop; the process then ends, or starts the program again.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

}  // namespace vemlar::platform
