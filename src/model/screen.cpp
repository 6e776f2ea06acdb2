#include "model/screen.h"

#include <algorithm>
#include <cmath>

namespace vemlar::screen {

Mask paint(const Rect& display, uint32_t width, uint32_t height,
           const std::vector<ScreenWindow>& windows,
           const std::vector<std::optional<uint8_t>>& numbers) {
  Mask mask{std::vector<uint8_t>(static_cast<size_t>(width) * height), width, height};
  const bool usable = std::isfinite(display.x) && std::isfinite(display.y) &&
                      std::isfinite(display.width) && std::isfinite(display.height) &&
                      display.width > 0 && display.height > 0;
  if (!usable || width == 0 || height == 0) return mask;

  const double sx = width / display.width;
  const double sy = height / display.height;
  const size_t count = std::min(windows.size(), numbers.size());
  for (size_t i = count; i-- > 0;) {
    const Rect& frame = windows[i].frame;
    if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
        !std::isfinite(frame.height) || !(frame.width > 0) || !(frame.height > 0)) {
      continue;
    }
    const uint8_t fill = numbers[i].value_or(0);
    const double left = (frame.x - display.x) * sx;
    const double top = (frame.y - display.y) * sy;
    const double right = left + frame.width * sx;
    const double bottom = top + frame.height * sy;
    const bool out = fill != 0;
    const auto edges = [out](double low, double high, double limit) {
      return std::pair(std::clamp(out ? std::floor(low) : std::ceil(low), 0.0, limit),
                       std::clamp(out ? std::ceil(high) : std::floor(high), 0.0, limit));
    };
    const auto [x0, x1] = edges(left, right, width);
    const auto [y0, y1] = edges(top, bottom, height);
    // NaN (from an overflowing frame) fails these as well.
    if (!(x0 < x1) || !(y0 < y1)) continue;
    const auto first_column = static_cast<size_t>(x0);
    const auto columns = static_cast<size_t>(x1) - first_column;
    for (auto row = static_cast<size_t>(y0); row < static_cast<size_t>(y1); ++row) {
      std::fill_n(mask.bytes.begin() + static_cast<ptrdiff_t>(row * width + first_column), columns,
                  fill);
    }
  }
  return mask;
}

}  // namespace vemlar::screen
