#include "runtime/tray_icon.h"

#include <tuple>

#include "assets/assets.h"
#include "core/log.h"
#include "runtime/tray_panel.h"

namespace vemlar::runtime {

void build_tray(Application& app) {
  if (const auto picture = app.tray.set_picture(assets::tray_icon_png()); !picture) {
    core::log("tray template icon unreadable ({}); using the app icon", picture.error());
    std::ignore = app.tray.set_picture(assets::window_icon_png());
  }
  const auto shown =
      app.tray.show("vemlar-tray", kTrayTooltip, [&app](const platform::TrayClick& click) {
        if (click.button == platform::MouseButton::Middle) return;
        tray_panel::open(app, click.icon, click.position);
      });
  if (!shown) core::log("tray unavailable, window is presence: {}", shown.error());
}

}  // namespace vemlar::runtime
