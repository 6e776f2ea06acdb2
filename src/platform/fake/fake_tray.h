#pragma once

#include <optional>
#include <utility>

#include "platform/tray.h"

namespace vemlar::platform {

class FakeTray final : public Tray {
 public:
  struct Icon {
    std::string id;
    std::string tooltip;
    std::string png;
  };

  core::Result<void, std::string> set_picture(std::string_view png) override {
    if (png == unreadable_picture) return core::fail("not a picture");
    icon.png = png;
    return {};
  }

  core::Result<void, std::string> show(std::string_view id, std::string_view tooltip,
                                       ClickHandler on_click) override {
    icon.id = id;
    icon.tooltip = tooltip;
    on_click_ = std::move(on_click);
    if (!available) return core::fail("no tray");
    return {};
  }

  void set_tooltip(std::string_view tooltip) override { icon.tooltip = tooltip; }

  void click(const TrayClick& click) const { on_click_(click); }

  Icon icon;
  bool available = true;
  std::optional<std::string> unreadable_picture;

 private:
  ClickHandler on_click_;
};

}  // namespace vemlar::platform
