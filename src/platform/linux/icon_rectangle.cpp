#include "platform/linux/icon_rectangle.h"

#include <optional>

namespace vemlar::platform {
namespace {

// A stretch along one axis.
struct Span {
  double start;
  double length;

  [[nodiscard]] double end() const { return start + length; }
};

Span horizontal(const Rect& rect) { return {rect.position.x, rect.size.width}; }
Span vertical(const Rect& rect) { return {rect.position.y, rect.size.height}; }

// Both ends count, since some hosts send a corner of the icon rather than the pointer.
std::optional<Span> bar_at(double at, Span monitor, Span work_area) {
  for (const Span bar : {Span{monitor.start, work_area.start - monitor.start},
                         Span{work_area.end(), monitor.end() - work_area.end()}}) {
    if (bar.length > 0 && at >= bar.start && at <= bar.end()) return bar;
  }
  return std::nullopt;
}

}  // namespace

Rect icon_rectangle(Point click, const Rect& monitor, const Rect& work_area) {
  if (const auto bar = bar_at(click.y, vertical(monitor), vertical(work_area))) {
    return {{click.x - bar->length / 2, bar->start}, {bar->length, bar->length}};
  }
  if (const auto bar = bar_at(click.x, horizontal(monitor), horizontal(work_area))) {
    return {{bar->start, click.y - bar->length / 2}, {bar->length, bar->length}};
  }
  return {click, {}};
}

}  // namespace vemlar::platform
