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
      {times(40, '|') + "###" + times(40, '~'), times(39, 'q') + "-----" + times(39, 'q')},
      // A row through text stems, which run straight down but not for long, is no place to cut.
      {times(40, '|') + ":::::" + times(40, '|'), times(39, 'q') + "-------" + times(39, 'q')},
      // Nor is one through short dark marks.
      {"..|||..", "q-----q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(quiet_rows(picture(c.rows))), c.quiet) << c.rows;
  }
  EXPECT_TRUE(quiet_rows(GreyImage{}).empty());
}

// Rows with text ('-') and quiet ones ('q') as quiet_rows gives them.
std::vector<uint8_t> profile(const std::string& rows) {
  std::vector<uint8_t> quiet;
  for (const char c : rows) quiet.push_back(c == 'q' ? 1 : 0);
  return quiet;
}

std::string lines(int count, int text_rows, int gap_rows) {
  std::string rows;
  for (int i = 0; i < count; ++i) rows += times(text_rows, '-') + times(gap_rows, 'q');
  return rows;
}

TEST(TextBandsTest, CutsFallInTheNearestGapBetweenLines) {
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
    EXPECT_EQ(cut_near(profile(c.rows), c.wanted, c.reach), c.cut)
        << c.rows << " at " << c.wanted;
  }
}

TEST(TextBandsTest, BandsShareOutTheText) {
  // Twelve lines of text in the top fifth of the picture: four bands, all cut in gaps among them,
  // three lines each.
  const std::string top = lines(12, 16, 4) + times(960, 'q');
  const auto cuts = plan(profile(top), 4, 10);
  ASSERT_EQ(cuts.size(), 5u);
  EXPECT_EQ(cuts.front(), (Cut{0, true}));
  EXPECT_EQ(cuts.back(), (Cut{1200, true}));
  for (size_t i = 1; i + 1 < cuts.size(); ++i) {
    EXPECT_TRUE(cuts[i].clean);
    EXPECT_EQ(top[cuts[i].row], 'q');
    EXPECT_EQ(cuts[i].row, i * 3 * 20 - 2) << i;  // The middle of the gap after every third line.
  }

  // Text all the way down and no gaps: equal bands that are not clean.
  const auto solid = plan(profile(times(400, '-')), 4, 10);
  ASSERT_EQ(solid.size(), 5u);
  EXPECT_EQ(solid[1], (Cut{100, false}));
  EXPECT_EQ(solid[3], (Cut{300, false}));

  // Too little text for more than one band, or none at all: the whole picture.
  for (const std::string& rows : {lines(1, 20, 200), times(300, 'q'), std::string("-")}) {
    EXPECT_EQ(plan(profile(rows), 4, 10),
              (std::vector<Cut>{{0, true}, {static_cast<uint32_t>(rows.size()), true}}));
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
