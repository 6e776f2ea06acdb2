#include "pipeline/picture.h"

#include <gtest/gtest.h>

namespace vemlar::capture {
namespace {

Picture filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  Picture picture = Picture::blank(width, height);
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    picture.pixels[i] = r;
    picture.pixels[i + 1] = g;
    picture.pixels[i + 2] = b;
    picture.pixels[i + 3] = 255;
  }
  return picture;
}

const uint8_t* pixel(const Picture& picture, uint32_t x, uint32_t y) {
  return &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
}

// Black and white columns, `period` pixels each.
Picture stripes(uint32_t width, uint32_t height, uint32_t period) {
  Picture picture = filled(width, height, 0, 0, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if ((x / period) % 2 == 1) std::fill_n(&picture.pixels[(y * width + x) * 4], 3, 255);
    }
  }
  return picture;
}

TEST(PictureTest, ReductionSizes) {
  const struct {
    uint32_t width, height, limit, out_width, out_height;
  } cases[] = {
      {2880, 1800, 1600, 1600, 1000},
      {2880, 1800, 1280, 1280, 800},
      {1200, 800, 1600, 1200, 800},
      {1200, 800, 1280, 1200, 800},
      {2560, 1, 1600, 1600, 1},  // 0.625 rounds to 1.
      {1920, 1080, 320, 320, 180},
  };
  for (const auto& c : cases) {
    for (const auto reduce : {downscale, downscale_fast}) {
      const Picture out = reduce(filled(c.width, c.height, 10, 20, 30), c.limit);
      EXPECT_EQ(out.width, c.out_width) << c.width << "x" << c.height << " to " << c.limit;
      EXPECT_EQ(out.height, c.out_height) << c.width << "x" << c.height << " to " << c.limit;
      EXPECT_EQ(out.pixels.size(), size_t{c.out_width} * c.out_height * 4);
    }
  }
}

TEST(PictureTest, EveryFilterKeepsAnEvenColour) {
  const Picture even = filled(97, 61, 200, 100, 7);
  for (const Picture& out :
       {resize_triangle(even, 40, 23), resize_triangle(even, 300, 200),
        resize_catmull_rom(even, 40, 23), resize_catmull_rom(even, 300, 200),
        reduce_box(even, 40, 23), gaussian_blur(even, 0.8), obscure(even)}) {
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels[i], 200);
      ASSERT_EQ(out.pixels[i + 1], 100);
      ASSERT_EQ(out.pixels[i + 2], 7);
      ASSERT_EQ(out.pixels[i + 3], 255);
    }
  }
}

TEST(PictureTest, BoxReductionAveragesItsOwnBlock) {
  // 2 x 2 blocks of 0, 0, 255, 255 average to 128 (rounded); a 3-pixel block of 0, 255, 255 to 170.
  const Picture out = reduce_box(stripes(4, 2, 1), 2, 1);
  EXPECT_EQ(pixel(out, 0, 0)[0], 128);
  EXPECT_EQ(pixel(out, 1, 0)[0], 128);
  const Picture odd = reduce_box(stripes(6, 1, 1), 2, 1);
  EXPECT_EQ(pixel(odd, 0, 0)[0], 85);
  EXPECT_EQ(pixel(odd, 1, 0)[0], 170);
}

TEST(PictureTest, TriangleReductionBlendsNeighbours) {
  // Halving stripes of one pixel gives grey; stripes of 8 stay mostly black and white.
  const Picture fine = resize_triangle(stripes(64, 4, 1), 32, 2);
  for (uint32_t x = 1; x < 31; ++x) EXPECT_NEAR(pixel(fine, x, 0)[0], 128, 1) << x;
  const Picture coarse = resize_triangle(stripes(64, 4, 8), 32, 2);
  EXPECT_EQ(pixel(coarse, 1, 0)[0], 0);
  EXPECT_EQ(pixel(coarse, 5, 0)[0], 255);
}

TEST(PictureTest, CatmullRomEnlargesSmoothly) {
  Picture ramp = Picture::blank(4, 1);
  for (uint32_t x = 0; x < 4; ++x) std::fill_n(&ramp.pixels[x * 4], 4, x * 80);
  const Picture out = resize_catmull_rom(ramp, 16, 1);
  // A linear ramp stays a ramp; its ends may overshoot, but stay within the bytes.
  for (uint32_t x = 1; x < 16; ++x) EXPECT_LE(pixel(out, x - 1, 0)[0], pixel(out, x, 0)[0]);
  EXPECT_EQ(pixel(out, 0, 0)[0], 0);
  EXPECT_GE(pixel(out, 15, 0)[0], 240);
}

TEST(PictureTest, GaussianSpreadsAPoint) {
  Picture dot = filled(9, 9, 0, 0, 0);
  std::fill_n(&dot.pixels[(4 * 9 + 4) * 4], 3, 255);
  const Picture out = gaussian_blur(dot, 0.8);
  EXPECT_LT(pixel(out, 4, 4)[0], 255);
  EXPECT_GT(pixel(out, 4, 4)[0], pixel(out, 5, 4)[0]);
  EXPECT_GT(pixel(out, 5, 4)[0], pixel(out, 6, 4)[0]);
  EXPECT_EQ(pixel(out, 5, 4)[0], pixel(out, 4, 5)[0]);
  EXPECT_EQ(pixel(out, 0, 0)[0], 0);
}

TEST(ObscureTest, WorkingSizes) {
  EXPECT_EQ(obscured_size(1600, 1000), std::pair(48u, 30u));
  EXPECT_EQ(obscured_size(40, 1), std::pair(40u, 1u));
  EXPECT_EQ(obscured_size(1600, 10), std::pair(48u, 1u));  // 0.3 is raised to 1.
  EXPECT_EQ(obscured_size(0, 10), std::pair(0u, 10u));
}

TEST(ObscureTest, TextBecomesUnreadableAtTheSameSize) {
  const Picture text = stripes(320, 200, 2);
  const Picture out = obscure(text);
  ASSERT_EQ(out.width, 320u);
  ASSERT_EQ(out.height, 200u);
  for (uint32_t x = 10; x < 310; ++x) EXPECT_NEAR(pixel(out, x, 100)[0], 128, 8) << x;
  EXPECT_TRUE(obscure(Picture{}).pixels.empty());
}

}  // namespace
}  // namespace vemlar::capture
