#include "platform/linux/x11_screen_streams.h"

#include <gtest/gtest.h>

#include <vector>

namespace vemlar::platform {
namespace {

// A black picture; which of its pixels the cursor turned white.
struct Canvas {
  Canvas(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h * 4, 0) {}
  [[nodiscard]] bool white(uint32_t x, uint32_t y) const {
    return pixels[(size_t{y} * width + x) * 4] == 255;
  }
  [[nodiscard]] int count() const {
    int n = 0;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) n += white(x, y) ? 1 : 0;
    return n;
  }
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;
};

TEST(BlendCursor, ScalesTheCursorWithThePictureAndClipsIt) {
  const std::vector<uint32_t> cursor(16, 0xFFFFFFFFu);  // 4 x 4, opaque white
  const struct {
    int64_t x, y;
    double scale;
    int white;
    uint32_t first_x, first_y;
  } cases[] = {
      {4, 2, 1.0, 16, 4, 2},   // unscaled
      {4, 2, 0.5, 4, 2, 1},    // half size at half the position
      {-2, 0, 1.0, 8, 0, 0},   // half of it off the left edge
      {10, 10, 1.0, 0, 0, 0},  // wholly outside
      {4, 4, 0.25, 1, 1, 1},   // never smaller than a pixel
  };
  for (const auto& c : cases) {
    Canvas canvas(8, 8);
    blend_cursor(canvas.pixels.data(), 8, 8, 32, cursor.data(), 4, 4, c.x, c.y, c.scale, c.scale);
    EXPECT_EQ(canvas.count(), c.white) << c.x << "," << c.y << " x" << c.scale;
    if (c.white > 0) {
      EXPECT_TRUE(canvas.white(c.first_x, c.first_y)) << c.x << "," << c.y;
    }
  }
}

TEST(BlendCursor, KeepsThePictureWhereTheCursorIsClear) {
  Canvas canvas(4, 4);
  canvas.pixels.assign(canvas.pixels.size(), 100);
  const std::vector<uint32_t> cursor = {0x00000000u, 0x80808080u};  // clear, half-covering grey
  blend_cursor(canvas.pixels.data(), 4, 4, 16, cursor.data(), 2, 1, 0, 0);
  EXPECT_EQ(canvas.pixels[0], 100);
  EXPECT_EQ(canvas.pixels[4], 128 + (100 * 127 + 127) / 255);
}

}  // namespace
}  // namespace vemlar::platform
