#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "testing/process.h"

struct _XDisplay;

namespace vemlar::test {

// The test desktop's 1280 x 800 screen under a window manager, as the person sees and uses it. The
// agent's windows are named by their labels.
class Screen {
 public:
  // Under openbox, unless the test brings a window manager of its own.
  enum class WindowManager { Openbox, TheTests };

  explicit Screen(WindowManager window_manager = WindowManager::Openbox);
  ~Screen();

  // Nothing while the window is not on the screen.
  [[nodiscard]] std::optional<platform::Rect> rect(std::string_view label) const;
  [[nodiscard]] bool shows(std::string_view label) const { return rect(label).has_value(); }
  // The label of the window that has the focus; empty for none.
  [[nodiscard]] std::string focused() const;
  [[nodiscard]] bool is_on_top(std::string_view label) const;
  // The class half of the window's WM_CLASS, by which desktops name its program.
  [[nodiscard]] std::string program_class(std::string_view label) const;
  // The window of a bar, such as a panel, by its program's class.
  [[nodiscard]] std::optional<platform::Rect> dock(std::string_view program) const;
  // The screen less the bars, as the window manager reckons it.
  [[nodiscard]] std::optional<platform::Rect> work_area() const;

  // Its title, as the window manager shows it.
  [[nodiscard]] std::string title(std::string_view label) const;
  // On every workspace.
  [[nodiscard]] bool is_sticky(std::string_view label) const;
  // Whether the window manager would give it the keyboard.
  [[nodiscard]] bool takes_focus(std::string_view label) const;
  // Whether the window asks the window manager to offer these Motif functions (MWM_FUNC_*); not
  // every window manager does as asked.
  [[nodiscard]] bool offers(std::string_view label, unsigned long functions) const;
  // How many windows, shown or not, have the label.
  [[nodiscard]] size_t count(std::string_view label) const;
  // An empty window has one colour; text brings dozens.
  [[nodiscard]] size_t count_colours(std::string_view label) const;
  // From 0 to 255, of a pixel that is black, grey or white.
  [[nodiscard]] int brightness_at(platform::Point point) const;

  // Takes the top of the screen out of the work area, as the desktop's bar does.
  void reserve_top_bar(long height) const;
  void close(std::string_view label) const;
  void maximise(std::string_view label) const;
  void minimise(std::string_view label) const;
  void move_pointer(platform::Point to) const;
  void set_button_down(bool down) const;
  void click(platform::Point at) const;
  // Presses the keys, as X names them ("Alt_L", "F4"), in turn and lets them go in reverse.
  void press_keys(const std::vector<std::string>& keys) const;

  [[nodiscard]] bool save_screenshot(const std::filesystem::path& png) const;

 private:
  [[nodiscard]] unsigned long find(std::string_view label) const;
  [[nodiscard]] std::optional<platform::Rect> rect_of(unsigned long window) const;

  _XDisplay* const display_;
  std::optional<Process> window_manager_;
};

}  // namespace vemlar::test
