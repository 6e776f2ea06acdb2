// Reading a frame that another process put in a buffer: rows with padding, crops, both byte
// orders, and every way the sizes may fail to fit, which must never read past the buffer.

#include "platform/linux/pipewire_cast.h"

#include <gtest/gtest.h>

namespace vemlar::platform {
namespace {

// A w x h frame whose pixel (x, y) is blue x, green y, red 7, fourth byte 9; rows of `stride`
// bytes, the padding 0xEE.
std::vector<uint8_t> frame_of(uint32_t w, uint32_t h, size_t stride) {
  std::vector<uint8_t> bytes(stride * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = bytes.data() + y * stride + x * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 9;
    }
  }
  return bytes;
}

TEST(ReadFrame, CopiesRowsWithoutTheirPaddingAndInBlueGreenRedOrder) {
  const auto bytes = frame_of(5, 3, 5 * 4 + 12);
  CastPicture out;
  ASSERT_TRUE(read_frame(bytes, {5, 3, 32, false}, std::nullopt, out));
  ASSERT_EQ(out.width, 5u);
  ASSERT_EQ(out.height, 3u);
  ASSERT_EQ(out.pixels.size(), 5u * 3 * 4);
  EXPECT_EQ(out.pixels, (std::vector<uint8_t>{frame_of(5, 3, 20)}));

  // Red first: the first and third bytes trade places.
  ASSERT_TRUE(read_frame(bytes, {5, 3, 32, true}, std::nullopt, out));
  const uint8_t* last = out.pixels.data() + (2 * 5 + 4) * 4;
  EXPECT_EQ((std::vector<uint8_t>(last, last + 4)), (std::vector<uint8_t>{7, 2, 4, 9}));
}

TEST(ReadFrame, TakesOnlyTheCrop) {
  const auto bytes = frame_of(6, 4, 6 * 4);
  CastPicture out;
  ASSERT_TRUE(read_frame(bytes, {6, 4, 24, false}, FrameCrop{2, 1, 3, 2}, out));
  ASSERT_EQ(out.width, 3u);
  ASSERT_EQ(out.height, 2u);
  // Its first pixel is (2, 1) of the frame, its last (4, 2).
  EXPECT_EQ(out.pixels[0], 2);
  EXPECT_EQ(out.pixels[1], 1);
  EXPECT_EQ(out.pixels[out.pixels.size() - 4], 4);
  EXPECT_EQ(out.pixels[out.pixels.size() - 3], 2);
}

TEST(ReadFrame, RefusesWhatDoesNotFitTheBuffer) {
  struct Case {
    const char* name;
    FrameLayout layout;
    std::optional<FrameCrop> crop;
    size_t bytes;
  };
  const std::vector<Case> cases = {
      {"one byte short", {4, 4, 16, false}, std::nullopt, 63},
      {"stride below the width", {4, 4, 12, false}, std::nullopt, 64},
      {"negative stride", {4, 4, -16, false}, std::nullopt, 64},
      {"no width", {0, 4, 16, false}, std::nullopt, 64},
      {"wider than any monitor", {16385, 1, 16385 * 4, false}, std::nullopt, 16385 * 4},
      {"crop past the right edge", {4, 4, 16, false}, FrameCrop{2, 0, 3, 4}, 64},
      {"crop past the foot", {4, 4, 16, false}, FrameCrop{0, 3, 4, 2}, 64},
      {"crop left of the frame", {4, 4, 16, false}, FrameCrop{-1, 0, 2, 2}, 64},
      {"empty crop", {4, 4, 16, false}, FrameCrop{0, 0, 0, 4}, 64},
      {"size that overflows", {16384, 16384, int64_t{1} << 40, false}, std::nullopt, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes(c.bytes, 1);
    CastPicture out;
    EXPECT_FALSE(read_frame(bytes, c.layout, c.crop, out));
  }
  // The last row may end exactly at the buffer's end, without its padding.
  const std::vector<uint8_t> tight(16 * 3 + 8, 1);
  CastPicture out;
  EXPECT_TRUE(read_frame(tight, {2, 4, 16, false}, std::nullopt, out));
}

}  // namespace
}  // namespace vemlar::platform
