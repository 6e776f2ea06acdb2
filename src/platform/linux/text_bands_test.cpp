#include "platform/linux/text_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vemlar::platform::text_bands {
namespace {

// Rows of a 64-pixel picture drawn from letters: '.' a white row; '|' white with three thin dark
// lines down it (panel borders, where they are tall enough); '~' the same with JPEG ripple; '#' a
// row through text inside the panels, a dark stroke every 4 pixels; ':' the same with only two
// strokes.
GreyImage picture(const std::string& rows) {
  constexpr uint32_t kWidth = 64;
  GreyImage image{kWidth, static_cast<uint32_t>(rows.size()), {}};
  for (const char kind : rows) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t value = 255;
      if (kind != '.' && (x == 10 || x == 30 || x == 50)) {
        value = 40;
      } else if (kind == '~') {
        value = x % 3 == 0 ? 243 : 255;
      } else if (kind == '#') {
        const bool inside = (x >= 14 && x <= 26) || (x >= 34 && x <= 46);
        value = inside && x % 4 < 2 ? 20 : 255;
      } else if (kind == ':') {
        value = x == 20 || x == 40 ? 20 : 255;
      }
      image.pixels.push_back(value);
    }
  }
  return image;
}

std::string times(size_t count, char c) { return std::string(count, c); }

std::string shown(const std::vector<uint8_t>& quiet) {
  std::string text;
  for (const uint8_t row : quiet) text += row != 0 ? 'q' : '-';
  return text;
}

TEST(TextBandsTest, QuietRowsAreThoseNoTextCrosses) {
  struct Case {
    std::string rows;
    std::string quiet;
  };
  const Case cases[] = {
      {"....", "qqqq"},
      // Tall borders and ripple do not stop a cut; the rows either side of text do.
      {times(20, '|') + "###" + times(20, '~'), times(19, 'q') + "-----" + times(19, 'q')},
      // A row through text stems, which run straight down but not for long, is no place to cut.
      {times(20, '|') + ":::::" + times(20, '|'), times(19, 'q') + "-------" + times(19, 'q')},
      // Nor is one through short dark marks.
      {"..|||..", "q-----q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(quiet_rows(picture(c.rows))), c.quiet) << c.rows;
  }
  EXPECT_TRUE(quiet_rows(GreyImage{}).empty());
}

TEST(TextBandsTest, CutsFallInTheNearestGapBetweenLines) {
  const auto quiet = [](const std::string& rows) {
    std::vector<uint8_t> q;
    for (const char c : rows) q.push_back(c == 'q' ? 1 : 0);
    return q;
  };
  struct Case {
    std::string rows;
    uint32_t wanted;
    uint32_t reach;
    Cut cut;
  };
  const Case cases[] = {
      {"----qqqq----", 6, 4, {6, true}},   // In a gap: its middle.
      {"--qq------qq", 6, 4, {3, true}},   // Two gaps: the nearer one above.
      {"--q------qq-", 6, 4, {10, true}},  // ... or below.
      {"-qqqqqqqqqq-", 2, 1, {2, true}},   // A long gap is taken within the reach only.
      {"------------", 6, 4, {6, false}},  // No gap: no clean cut.
      {"qqqqqqqqqqqq", 0, 4, {0, false}},
      {"qqqqqqqqqqqq", 12, 4, {12, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_near(quiet(c.rows), c.wanted, c.reach), c.cut)
        << c.rows << " at " << c.wanted;
  }
}

TEST(TextBandsTest, DarkThemesAreToldFromLightOnes) {
  GreyImage light = picture(".|#:..#..");
  EXPECT_FALSE(dark_background(light, 0, light.height));
  GreyImage dark = light;
  for (auto& value : dark.pixels) value = static_cast<uint8_t>(255 - value);
  EXPECT_TRUE(dark_background(dark, 0, dark.height));
  // Each band is judged by its own rows: a dark panel above a light one.
  GreyImage both = light;
  std::copy_n(dark.pixels.begin(), 4 * both.width, both.pixels.begin());
  EXPECT_TRUE(dark_background(both, 0, 4));
  EXPECT_FALSE(dark_background(both, 4, both.height));
}

}  // namespace
}  // namespace vemlar::platform::text_bands
