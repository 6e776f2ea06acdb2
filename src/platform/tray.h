#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/geometry.h"

namespace vemlar::platform {

enum class MouseButton { Left, Middle, Right };

// A button was pressed and released on the icon. In physical pixels of the whole desktop.
struct TrayClick {
  MouseButton button = MouseButton::Left;
  Rect icon;
  Point position;
};

// The agent's one icon in the desktop's tray. It has no menu. Main thread only, clicks included.
// Errors are the desktop's own words.
class Tray {
 public:
  using ClickHandler = std::function<void(const TrayClick&)>;

  virtual ~Tray() = default;

  // Called before `show`. Fails, and changes nothing, when the picture cannot be decoded.
  [[nodiscard]] virtual core::Result<void, std::string> set_picture(std::string_view png) = 0;

  // Called once. Fails when the desktop has no tray now. The icon still appears if one comes
  // later, since at login the agent may well start before the desktop's bar.
  [[nodiscard]] virtual core::Result<void, std::string> show(std::string_view id,
                                                             std::string_view tooltip,
                                                             ClickHandler on_click) = 0;

  // Plain text. Before `show` it only changes what `show` is given.
  virtual void set_tooltip(std::string_view tooltip) = 0;
};

}  // namespace vemlar::platform
