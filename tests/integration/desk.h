#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/geometry.h"
#include "testing/process.h"
#include "testing/sandbox.h"

struct _XDisplay;

namespace vemlar::testserver {
class Server;
}  // namespace vemlar::testserver

// What a person's desk holds for the agent to watch, on the test desktop: programs' windows,
// a browser and someone at the keyboard.
namespace vemlar::test {

// Makes the desktop know an application by the class of its windows, as an installed program's
// desktop file does.
void install_desktop_file(std::string_view id, std::string_view name, std::string_view wm_class);

// A page titled "Plans" at "/page" of `server`, for the desk's browser to show.
void serve_plans_page(testserver::Server& server);

// A window of a program, covered in fine black and white squares so that a blurred picture of it
// shows. Placed where asked, as the window manager lets programs place themselves.
class ClientWindow {
 public:
  ClientWindow(std::string_view wm_class, std::string_view title, platform::Rect place);
  ~ClientWindow();
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  // Asks the window manager to bring it to the front with the focus.
  void activate() const;
  // Its own area on the screen, without the manager's frame.
  [[nodiscard]] platform::Rect area() const;

 private:
  _XDisplay* display_;
  unsigned long window_;
  unsigned long pattern_;
};

// Someone moving the pointer a little every `every`, on a connection of its own, until stopped.
class Hand {
 public:
  explicit Hand(std::chrono::milliseconds every, platform::Point around);
  ~Hand();
  Hand(const Hand&) = delete;
  Hand& operator=(const Hand&) = delete;

  void move_around(platform::Point around) {
    around_x_ = static_cast<int>(around.x);
    around_y_ = static_cast<int>(around.y);
  }
  // Takes the hand off the mouse; resume() puts it back.
  void rest() { resting_ = true; }
  void resume() { resting_ = false; }

 private:
  std::atomic<int> around_x_;
  std::atomic<int> around_y_;
  std::atomic<bool> resting_ = false;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Debian's chromium showing `url`, with the accessibility tree that the agent reads pages from.
// The accessibility bus must run first (AccessibilityBus).
class Chromium {
 public:
  explicit Chromium(const std::string& url);

 private:
  TempDir profile_;
  Process process_;
};

// The desktop's accessibility bus, switched on.
class AccessibilityBus {
 public:
  AccessibilityBus();

 private:
  Process launcher_;
};

// Brings the first window of this class (WM_CLASS's second half) to the front; false for none.
bool activate_class(std::string_view wm_class);

// The class of the window that has the focus (WM_CLASS's second half); empty for none.
[[nodiscard]] std::string front_class();

}  // namespace vemlar::test
