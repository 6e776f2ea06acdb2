#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "platform/computer.h"
#include "platform/login_item.h"

namespace vemlar::platform {

// What the desktop needs to name the program and show its icon: the icon to scale, and PNGs by
// their width in pixels.
struct DesktopIcons {
  std::string_view svg;
  std::vector<std::pair<int, std::string_view>> pngs;
};

// An entry in the XDG autostart folder. One that the person switched off in the desktop's settings,
// or that starts a copy of the program from somewhere else, does not count as enabled.
//
// Beside it go an entry in the applications folder and the icons in the user's hicolor theme, by
// which the desktop's bars and menus name the program "Vemlar" with its icon. They come and go with
// the autostart entry, and while any of them differs from what this program would write, the item
// is not enabled, so that registering it again brings all of them up to date.
class XdgLoginItem final : public LoginItem {
 public:
  XdgLoginItem(const Computer& computer, DesktopIcons icons)
      : computer_(computer), icons_(std::move(icons)) {}

  core::IoResult<bool> enabled() const override;
  core::IoResult<void> set_enabled(bool enabled) override;

 private:
  core::IoResult<std::string> command_line() const;

  const Computer& computer_;
  const DesktopIcons icons_;
};

}  // namespace vemlar::platform
