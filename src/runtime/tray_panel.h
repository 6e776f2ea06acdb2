#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/shared.h"
#include "platform/geometry.h"
#include "runtime/application.h"

// The panel that a click on the tray icon opens beside it. Callable from any thread.
namespace vemlar::tray_panel {

inline constexpr double kDefaultHeight = 240;
inline constexpr int64_t kHoldMs = 600;

// What the panel is placed from, in physical pixels.
struct Area {
  platform::Rect icon;
  platform::Rect screen;  // Its work area.
  double scale_factor = 1;
};

// The panel's height in logical points.
inline std::atomic<double> FIT_H = kDefaultHeight;
inline const core::Shared<std::optional<Area>> PLACED;
// Unix milliseconds: when losing the focus last hid the panel, and until when it will not.
inline std::atomic<int64_t> HIDDEN_AT_MS = 0;
inline std::atomic<int64_t> HELD_UNTIL_MS = 0;

// Opens the panel, or hides it when it is open. Both arguments are in physical pixels.
void open(runtime::Application& app, const platform::Rect& icon, platform::Point click);

void hide(runtime::Application& app);

// The panel lost the focus.
void blurred(runtime::Application& app);

// The page's content is `height` logical points high.
void tray_fit(runtime::Application& app, double height);

}  // namespace vemlar::tray_panel
