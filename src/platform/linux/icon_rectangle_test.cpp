#include "platform/linux/icon_rectangle.h"

#include <gtest/gtest.h>

namespace vemlar::platform {
namespace {

TEST(IconRectangle, SpansTheBarThatWasClicked) {
  const Rect monitor{{1000, 200}, {1440, 900}};
  // Bars: 30 at the top, 40 at the bottom, 50 on the left, 60 on the right.
  const Rect framed{{1050, 230}, {1330, 830}};
  const struct {
    const char* name;
    Point click;
    Rect work_area;
    Rect icon;
  } cases[] = {
      {"top", {2000, 210}, framed, {{1985, 200}, {30, 30}}},
      {"the top bar's lower edge", {2000, 230}, framed, {{1985, 200}, {30, 30}}},
      {"bottom", {2000, 1099}, framed, {{1980, 1060}, {40, 40}}},
      {"left", {1010, 900}, framed, {{1000, 875}, {50, 50}}},
      {"right", {2400, 900}, framed, {{2380, 870}, {60, 60}}},
      {"a corner belongs to the level bar", {2430, 210}, framed, {{2415, 200}, {30, 30}}},
      {"a pop-up", {2000, 231}, framed, {{2000, 231}, {}}},
      {"no bars", {2000, 200}, monitor, {{2000, 200}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icon_rectangle(c.click, monitor, c.work_area), c.icon) << c.name;
  }
}

}  // namespace
}  // namespace vemlar::platform
