#include "runtime/clock_window.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/files.h"
#include "runtime/config.h"
#include "runtime/focus.h"
#include "runtime/tray_panel.h"

namespace vemlar::runtime {
namespace {

using config::kMainWindow;

constexpr platform::Size kBaseSize = {225, 100};

}  // namespace

void reveal(Application& app) {
  app.shell.show(kMainWindow);
  focus::to_front(app.shell, kMainWindow);
}

void show_clock(Application& app) { app.shell.show(kMainWindow); }

bool clock_visible(Application& app) { return app.shell.is_visible(kMainWindow); }

void set_clock_visible(Application& app, bool visible) {
  if (visible) {
    reveal(app);
  } else {
    app.shell.hide(kMainWindow);
  }
}

uint32_t clock_scale(Application& app) {
  const auto geometry = app.shell.geometry(kMainWindow);
  if (!geometry) return 100;
  const double exact = geometry->inner_size.width / geometry->scale_factor / kBaseSize.width * 100;
  // Of two equally near, min_element gives the first, which is the smaller.
  return *std::min_element(kClockScales.begin(), kClockScales.end(), [&](uint32_t a, uint32_t b) {
    return std::abs(a - exact) < std::abs(b - exact);
  });
}

bool set_clock_scale(Application& app, uint32_t percent) {
  if (!std::binary_search(kClockScales.begin(), kClockScales.end(), percent)) return false;
  if (!app.shell.has_window(kMainWindow)) return true;
  app.shell.set_size(kMainWindow,
                     {kBaseSize.width * percent / 100, kBaseSize.height * percent / 100});
  if (clock_visible(app)) return true;
  // Showing the window may take the focus from the tray panel, where the scale was chosen.
  tray_panel::HELD_UNTIL_MS = app.clock.wall_ms() + tray_panel::kHoldMs;
  show_clock(app);
  return true;
}

void hide_to_tray(Application& app) {
  app.shell.hide(kMainWindow);
  if (!app.data_dir) return;
  const std::filesystem::path marker = *app.data_dir / "close-to-tray.told";
  if (std::error_code ignored; std::filesystem::exists(marker, ignored)) return;
  std::ignore = core::create_private_directory(*app.data_dir);
  std::ignore = core::write_file_atomically(marker, "1");
  app.notifier.show(
      "Vemlar is still running",
      "It keeps recording while you are clocked in. Click its icon to show or quit it.");
}

}  // namespace vemlar::runtime
