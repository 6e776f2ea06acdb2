// Reading a frame that another process put in a buffer: rows with padding, crops, both byte
// orders, and every way the sizes may fail to fit, which must never read past the buffer; and
// the pointer that comes with it as metadata.

#include "platform/linux/pipewire_cast.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>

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

// A buffer whose only metadata is a pointer, as the cast fills it.
class PointerBuffer {
 public:
  static constexpr uint32_t kBitmapOffset = sizeof(spa_meta_cursor);
  static constexpr uint32_t kPixelsOffset = sizeof(spa_meta_bitmap);

  explicit PointerBuffer(size_t meta_size = 4096) : bytes_(meta_size, 0) {
    meta_ = {SPA_META_Cursor, static_cast<uint32_t>(bytes_.size()), bytes_.data()};
    buffer_.n_metas = 1;
    buffer_.metas = &meta_;
  }
  spa_buffer* get() { return &buffer_; }

  // Off the monitor.
  PointerBuffer& hidden() {
    cursor().id = 0;
    return *this;
  }
  // Where the pointer is, with no picture: the one before stays.
  PointerBuffer& at(int32_t x, int32_t y) {
    cursor() = {};
    cursor().id = 1;
    cursor().position = {x, y};
    return *this;
  }
  // A new picture of w x h pixels whose first byte is `red` (RGBA), and its hot spot.
  PointerBuffer& picture(uint32_t w, uint32_t h, uint8_t red, int32_t hot_x, int32_t hot_y,
                         int32_t stride = 0) {
    cursor().hotspot = {hot_x, hot_y};
    cursor().bitmap_offset = kBitmapOffset;
    spa_meta_bitmap bitmap{};
    bitmap.format = SPA_VIDEO_FORMAT_RGBA;
    bitmap.size = {w, h};
    bitmap.stride = stride != 0 ? stride : static_cast<int32_t>(w * 4);
    bitmap.offset = kPixelsOffset;
    std::memcpy(bytes_.data() + kBitmapOffset, &bitmap, sizeof bitmap);
    for (uint32_t i = 0; i < w * h && kBitmapOffset + kPixelsOffset + i * 4 + 3 < bytes_.size();
         ++i) {
      uint8_t* p = bytes_.data() + kBitmapOffset + kPixelsOffset + i * 4;
      p[0] = red;
      p[1] = 2;
      p[2] = 3;
      p[3] = 0xFF;
    }
    return *this;
  }

 private:
  spa_meta_cursor& cursor() { return *reinterpret_cast<spa_meta_cursor*>(bytes_.data()); }

  std::vector<uint8_t> bytes_;
  spa_meta meta_{};
  spa_buffer buffer_{};
};

// The pointer's picture is sent once; the reader keeps it while the pointer is away, draws an arrow
// until the first comes, and shows none when a program hides the pointer.
TEST(ReadCursor, KeepsThePictureUntilANewOneAndShowsAnArrowBeforeAny) {
  PointerBuffer buffer;
  std::shared_ptr<const CastCursor> last;
  const auto read = [&](PointerBuffer& b) {
    auto cursor = read_cursor(b.get(), last);
    EXPECT_TRUE(cursor && *cursor);
    if (cursor && *cursor) last = *cursor;
    return last;
  };

  auto cursor = read(buffer.hidden());
  EXPECT_TRUE(cursor->hidden);
  cursor = read(buffer.at(40, 30));
  EXPECT_FALSE(cursor->hidden);
  EXPECT_EQ(cursor->x, 40);
  EXPECT_EQ(cursor->y, 30);
  ASSERT_GT(cursor->width * cursor->height, 20u);
  EXPECT_EQ(cursor->argb[0], 0xFF000000) << "the arrow's tip";

  cursor = read(buffer.at(50, 60).picture(2, 3, 0x7F, 1, 2));
  EXPECT_EQ(cursor->width, 2u);
  EXPECT_EQ(cursor->height, 3u);
  EXPECT_EQ(cursor->x, 49);
  EXPECT_EQ(cursor->y, 58);
  EXPECT_EQ(cursor->argb, std::vector<uint32_t>(6, 0xFF7F0203));

  cursor = read(buffer.hidden());
  EXPECT_TRUE(cursor->hidden);
  cursor = read(buffer.at(10, 20));
  EXPECT_FALSE(cursor->hidden);
  EXPECT_EQ(cursor->x, 10);
  EXPECT_EQ(cursor->argb, std::vector<uint32_t>(6, 0xFF7F0203)) << "kept while away";

  cursor = read(buffer.at(10, 20).picture(0, 0, 0, 0, 0));
  EXPECT_TRUE(cursor->argb.empty()) << "hidden by a program";
  cursor = read(buffer.at(11, 21));
  EXPECT_TRUE(cursor->argb.empty());
}

TEST(ReadCursor, RefusesAPictureThatDoesNotFitItsMetadataAndIgnoresABufferWithout) {
  struct Case {
    const char* name;
    size_t meta_size;
    uint32_t side;
    int32_t stride;
  };
  const std::vector<Case> cases = {
      {"past the metadata's end",
       PointerBuffer::kBitmapOffset + PointerBuffer::kPixelsOffset + 4 * 4 * 4 - 1, 4, 0},
      {"stride below the width", 4096, 4, 12},
      {"larger than any pointer", 4096, 1025, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerBuffer buffer(c.meta_size);
    const auto cursor =
        read_cursor(buffer.at(1, 1).picture(c.side, c.side, 9, 0, 0, c.stride).get(), nullptr);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(*cursor, nullptr);
  }
  spa_buffer without{};
  EXPECT_FALSE(read_cursor(&without, nullptr));
}

}  // namespace
}  // namespace vemlar::platform
