#include "stream/mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vemlar::stream::mask {
namespace {

struct Frame {
  uint32_t width;
  uint32_t height;
  size_t stride;
  std::vector<uint8_t> pixels;

  Frame(uint32_t w, uint32_t h, size_t extra_row_bytes = 0)
      : width(w), height(h), stride(size_t{w} * 4 + extra_row_bytes), pixels(stride * h) {}
  FrameView view() { return {pixels.data(), pixels.size(), width, height, stride}; }
  uint8_t* at(uint32_t x, uint32_t y) { return &pixels[y * stride + x * 4]; }
};

// A pattern with sharp detail: stripes one pixel wide, alpha varying too.
Frame stripes(uint32_t w, uint32_t h, size_t extra = 0) {
  Frame f(w, h, extra);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = f.at(x, y);
      p[0] = (x % 2) ? 250 : 5;
      p[1] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
      p[2] = (y % 2) ? 200 : 20;
      p[3] = static_cast<uint8_t>(x + y);
    }
  return f;
}

TEST(Grid, IsAtMostFortyEightColumnsAndAboutSquare) {
  struct Case {
    uint32_t w, h, columns, rows;
  };
  for (const Case& c : std::vector<Case>{{1280, 720, 48, 27},
                                         {16, 16, 16, 16},
                                         {48, 5, 48, 5},
                                         {1920, 10, 48, 1},
                                         {3, 1000, 3, 1000}}) {
    const Grid g = grid_for(c.w, c.h);
    EXPECT_EQ(g.columns, c.columns) << c.w << "x" << c.h;
    EXPECT_EQ(g.rows, c.rows) << c.w << "x" << c.h;
  }
}

TEST(Obscure, UniformColourStaysExactlyThatColour) {
  Frame f(1280, 720);
  for (size_t i = 0; i < f.pixels.size(); i += 4) {
    f.pixels[i] = 17;
    f.pixels[i + 1] = 130;
    f.pixels[i + 2] = 254;
    f.pixels[i + 3] = 255;
  }
  const auto before = f.pixels;
  obscure(f.view(), std::nullopt);
  EXPECT_EQ(f.pixels, before);
}

TEST(Obscure, SmallFramesComeBackByteForByte) {
  for (uint32_t side : {1u, 16u, 48u}) {
    Frame f = stripes(side, side);
    const auto before = f.pixels;
    obscure(f.view(), std::nullopt);
    EXPECT_EQ(f.pixels, before) << side;
  }
}

TEST(Obscure, WipesDetailButNeverAlpha) {
  Frame f = stripes(640, 360);
  const auto before = f.pixels;
  obscure(f.view(), std::nullopt);
  int changed = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      EXPECT_EQ(f.at(x, y)[3], before[y * f.stride + x * 4 + 3]);
      // Alternate columns no longer differ: blue is near the mean of 5 and 250 everywhere.
      if (f.at(x, y)[0] != before[y * f.stride + x * 4]) ++changed;
      ASSERT_NEAR(f.at(x, y)[0], 127, 12) << x << "," << y;
    }
  EXPECT_GT(changed, 0);
}

TEST(Obscure, MaskChoosesPixelsAndAveragesStillComeFromTheWholeFrame) {
  const Frame original = stripes(200, 100);
  Frame whole = original;
  obscure(whole.view(), std::nullopt);

  std::vector<uint8_t> none(200 * 100, 0), all(200 * 100, 7), left(200 * 100, 0);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 50; ++x) left[y * 200 + x] = 1;

  Frame f = original;
  obscure(f.view(), Mask{none, 200, 100});
  EXPECT_EQ(f.pixels, original.pixels);

  f = original;
  obscure(f.view(), Mask{all, 200, 100});
  EXPECT_EQ(f.pixels, whole.pixels);

  f = original;
  obscure(f.view(), Mask{left, 200, 100});
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) {
      const auto& want = x < 50 ? whole : original;
      ASSERT_EQ(0, std::memcmp(f.at(x, y), &want.pixels[y * want.stride + x * 4], 4))
          << x << "," << y;
    }

  // A mask shorter than the frame hides nothing beyond its bytes.
  f = original;
  std::vector<uint8_t> short_mask(200 * 10, 1);
  obscure(f.view(), Mask{short_mask, 200, 100});
  EXPECT_EQ(0,
            std::memcmp(f.at(0, 10), original.pixels.data() + 10 * original.stride, 200 * 4 * 90));
}

TEST(Obscure, MaskedBoxesGetTheWholeFramesColoursAndNothingElseChanges) {
  const Frame original = stripes(1280, 720);
  Frame whole = original;
  obscure(whole.view(), std::nullopt);
  struct Box {
    uint32_t x, y, w, h;
  };
  // Boxes that work out only some cells: inside, at each edge, one pixel, two far apart.
  const std::vector<std::vector<Box>> cases = {
      {{300, 200, 600, 300}},
      {{0, 0, 1, 1}},
      {{1279, 719, 1, 1}},
      {{1200, 0, 80, 720}},
      {{10, 700, 40, 20}, {900, 30, 5, 400}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    std::vector<uint8_t> mask(1280 * 720, 0);
    for (const Box& b : cases[k])
      for (uint32_t y = b.y; y < b.y + b.h; ++y) std::fill_n(&mask[y * 1280 + b.x], b.w, 3);
    Frame f = original;
    obscure(f.view(), Mask{mask, 1280, 720});
    for (uint32_t y = 0; y < 720; ++y)
      for (uint32_t x = 0; x < 1280; ++x) {
        const auto& want = mask[y * 1280 + x] != 0 ? whole : original;
        ASSERT_EQ(0, std::memcmp(f.at(x, y), &want.pixels[y * want.stride + x * 4], 4))
            << "case " << k << " at " << x << "," << y;
      }
  }
}

TEST(Obscure, ShortLastRowIsUntouchedAndNotAveraged) {
  Frame f = stripes(100, 60, 8);
  // The last row: give it a colour that would shift every average if it were counted.
  for (uint32_t x = 0; x < 100; ++x) std::fill_n(f.at(x, 59), 3, uint8_t{255});
  Frame full_rows = f;
  FrameView cut = f.view();
  cut.length = 59 * f.stride + 100 * 4 - 1;
  obscure(cut, std::nullopt);
  const std::vector<uint8_t> last_before(full_rows.at(0, 59), full_rows.at(0, 59) + 400);
  EXPECT_EQ(std::vector<uint8_t>(f.at(0, 59), f.at(0, 59) + 400), last_before);

  // The same 59 rows alone obscure exactly the same way.
  Frame alone(100, 59, 8);
  std::copy_n(full_rows.pixels.begin(), alone.pixels.size(), alone.pixels.begin());
  FrameView alone_view = alone.view();
  alone_view.height = 60;  // one row beyond what fits, as in the cut frame
  alone_view.length = alone.pixels.size();
  obscure(alone_view, std::nullopt);
  EXPECT_EQ(0, std::memcmp(alone.pixels.data(), f.pixels.data(), alone.pixels.size()));
}

TEST(Obscure, NothingHappensForAnEmptyFrame) {
  Frame f = stripes(4, 4);
  const auto before = f.pixels;
  FrameView v = f.view();
  v.width = 0;
  obscure(v, std::nullopt);
  v = f.view();
  v.height = 0;
  obscure(v, std::nullopt);
  EXPECT_EQ(f.pixels, before);
}

}  // namespace
}  // namespace vemlar::stream::mask
