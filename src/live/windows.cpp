#include "live/windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "model/live.h"

namespace vemlar {
namespace {

constexpr platform::Size kAskSize = {440, 330};
constexpr double kBannerHeight = 40;
constexpr std::string_view kAskPrefix = "control-ask-";
constexpr std::string_view kBannerPrefix = "live-";

// Halves away from zero, kept within what the shell's coordinates can hold.
double whole_pixel(double value) {
  constexpr double kLeast = std::numeric_limits<int32_t>::min();
  constexpr double kMost = std::numeric_limits<int32_t>::max();
  return std::clamp(std::round(value), kLeast, kMost);
}

// Built hidden and shown only once moved, so that it is never seen at the shell's own place. Not
// remembered: a view's banner and a control session's share labels but not their widths.
platform::WindowSpec spec_of(std::string label, std::string page, std::string title,
                             platform::Size size) {
  return {.label = std::move(label),
          .page = std::move(page),
          .title = std::move(title),
          .size = size,
          .visible = false,
          .focused = false,
          .resizable = false,
          .maximizable = false,
          .decorated = false,
          .transparent = true,
          .always_on_top = true,
          .remembered = false,
          .sticky = true,
          .minimisable = false,
          .closable = false};
}

void destroy_all(platform::Shell& shell, std::string_view prefix) {
  for (const std::string& label : shell.windows_with_prefix(prefix)) shell.destroy(label);
}

}  // namespace
}  // namespace vemlar

namespace vemlar::live::ask {

std::string address(std::string_view by, bool recorded) {
  return fmt::format("index.html?view=control-ask&by={}{}", live::query_value(by),
                     recorded ? "&recorded=1" : "");
}

platform::Point place(const platform::Monitor& monitor) {
  const platform::Rect& area = monitor.bounds;
  const double scale = monitor.scale_factor;
  return {whole_pixel(area.position.x + (area.size.width - kAskSize.width * scale) / 2),
          whole_pixel(area.position.y + (area.size.height - kAskSize.height * scale) / 3)};
}

void show(platform::Shell& shell, std::string_view by, bool recorded) {
  const std::string page = address(by, recorded);
  const std::vector<platform::Monitor> monitors = shell.monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const std::string label = fmt::format("{}{}", kAskPrefix, i);
    platform::WindowSpec spec =
        spec_of(label, page, "Vemlar — allow remote control?", kAskSize);
    spec.focused = i == 0;
    if (!shell.create_window(spec)) continue;
    shell.set_position(label, place(monitors[i]));
    shell.show(label);
    // Only the first screen's question takes the keyboard; the others wait for a click.
    if (i == 0) shell.focus(label);
  }
}

void close(platform::Shell& shell) { destroy_all(shell, kAskPrefix); }

}  // namespace vemlar::live::ask

namespace vemlar::live::banner {

std::string address(std::string_view by, int64_t at_ms, bool control, bool recorded) {
  if (!control) return fmt::format("index.html?view=live&by={}&at={}", live::query_value(by), at_ms);
  return fmt::format("index.html?view=live&kind=control&by={}&at={}{}", live::query_value(by),
                     at_ms, recorded ? "&rec=1" : "");
}

double width(bool control, bool recorded) {
  if (!control) return 480;
  return recorded ? 800 : 600;
}

platform::Point place(const platform::Monitor& monitor, double width) {
  const platform::Rect& area = monitor.bounds;
  const double scale = monitor.scale_factor;
  return {whole_pixel(area.position.x + (area.size.width - width * scale) / 2),
          whole_pixel(area.position.y + 10 * scale)};
}

void show(platform::Shell& shell, std::string_view by, int64_t at_ms, bool control,
          bool recorded) {
  const std::string page = address(by, at_ms, control, recorded);
  const double banner_width = width(control, recorded);
  const std::string title = control ? "Vemlar — this computer is being controlled"
                                    : "Vemlar — your screen is being viewed";
  const std::vector<platform::Monitor> monitors = shell.monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const std::string label = fmt::format("{}{}", kBannerPrefix, i);
    platform::WindowSpec spec = spec_of(label, page, title, {banner_width, kBannerHeight});
    // The person's typing stays where it was; a click on the banner still reaches its page.
    spec.takes_focus = false;
    if (!shell.create_window(spec)) continue;
    shell.set_position(label, place(monitors[i], banner_width));
    shell.show(label);
  }
}

void close(platform::Shell& shell) { destroy_all(shell, kBannerPrefix); }

bool all_shown(platform::Shell& shell) {
  const std::vector<std::string> banners = shell.windows_with_prefix(kBannerPrefix);
  if (banners.empty()) return false;
  for (const std::string& label : banners) {
    if (!shell.is_visible(label) || shell.is_minimised(label)) return false;
  }
  return true;
}

}  // namespace vemlar::live::banner
