#include "runtime/tray_panel.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "model/app_lock.h"
#include "runtime/clock_window.h"
#include "runtime/config.h"
#include "runtime/focus.h"

namespace vemlar::tray_panel {
namespace {

using config::kTrayWindow;

constexpr double kWidth = 264;
constexpr double kMinHeight = 160;
constexpr double kMaxShareOfScreen = 0.7;
constexpr double kMargin = 6;
constexpr int64_t kReopenGuardMs = 350;

std::optional<platform::Monitor> screen_of(platform::Shell& shell, platform::Point click) {
  std::optional<platform::Monitor> primary;
  for (const platform::Monitor& monitor : shell.monitors()) {
    const auto& [origin, size] = monitor.bounds;
    if (click.x >= origin.x && click.x < origin.x + size.width && click.y >= origin.y &&
        click.y < origin.y + size.height) {
      return monitor;
    }
    if (monitor.primary) primary = monitor;
  }
  return primary;
}

void place(platform::Shell& shell, const Area& area, double height) {
  const auto& [icon, screen, scale] = area;
  const platform::Size panel = {kWidth * scale, height * scale};
  const double margin = kMargin * scale;
  // On a screen too small for the panel, its top and left stay in view.
  const auto on_screen = [&](double wanted, double origin, double room) {
    return std::round(std::max(origin + margin, std::min(wanted, origin + room - margin)));
  };

  const bool below =
      icon.position.y + icon.size.height / 2 < screen.position.y + screen.size.height / 2;
  const double x = platform::centred_in(icon, panel).x;
  const double y =
      below ? icon.position.y + icon.size.height + margin : icon.position.y - panel.height - margin;
  shell.set_size(kTrayWindow, {kWidth, height});
  shell.set_position(kTrayWindow,
                     {on_screen(x, screen.position.x, screen.size.width - panel.width),
                      on_screen(y, screen.position.y, screen.size.height - panel.height)});
}

double fitted_height(const Area& area, double content) {
  if (!std::isfinite(content)) return kDefaultHeight;
  const double cap = std::round(area.screen.size.height / area.scale_factor * kMaxShareOfScreen);
  return std::clamp(std::ceil(content), kMinHeight, std::max(cap, kMinHeight));
}

}  // namespace

void open(runtime::Application& app, const platform::Rect& icon, platform::Point click) {
  if (applock::UP) return;
  if (app.shell.is_visible(kTrayWindow)) return hide(app);

  // The click that took the focus from the open panel must not open it again.
  const int64_t hidden_at_ms = HIDDEN_AT_MS;
  const int64_t hidden_for_ms = app.clock.wall_ms() - hidden_at_ms;
  if (hidden_at_ms != 0 && hidden_for_ms >= 0 && hidden_for_ms < kReopenGuardMs) return;

  const auto screen = screen_of(app.shell, click);
  if (!screen) return runtime::reveal(app);
  // Clear of the desktop's bars and docks, which would otherwise cover it.
  const bool knows_work_area =
      screen->work_area.size.width > 0 && screen->work_area.size.height > 0;
  const Area area = {icon, knows_work_area ? screen->work_area : screen->bounds,
                     screen->scale_factor};
  PLACED.set(area);

  if (!app.shell.has_window(kTrayWindow)) {
    if (const auto created = app.shell.create_window(config::tray_window()); !created) {
      core::log("tray panel unavailable, showing the clock: {}", created.error());
      return runtime::reveal(app);
    }
  }
  place(app.shell, area, FIT_H);
  app.shell.show(kTrayWindow);
  focus::to_front(app.shell, kTrayWindow);
  app.shell.emit("vemlar://tray-open", nullptr);
}

void hide(runtime::Application& app) { app.shell.hide(kTrayWindow); }

void blurred(runtime::Application& app) {
  const int64_t now_ms = app.clock.wall_ms();
  const int64_t hold_left_ms = HELD_UNTIL_MS - now_ms;
  if (hold_left_ms > 0 && hold_left_ms <= kHoldMs) return focus::to_front(app.shell, kTrayWindow);
  if (!app.shell.is_visible(kTrayWindow)) return;
  HIDDEN_AT_MS = now_ms;
  hide(app);
}

void tray_fit(runtime::Application& app, double height) {
  const std::optional<Area> area = PLACED.get();
  if (!area || !app.shell.has_window(kTrayWindow)) return;
  const double fitted = fitted_height(*area, height);
  if (std::abs(FIT_H - fitted) < 1) return;
  FIT_H = fitted;
  place(app.shell, *area, fitted);
}

}  // namespace vemlar::tray_panel
