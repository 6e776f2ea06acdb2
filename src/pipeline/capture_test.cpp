#include "pipeline/capture.h"

#include <turbojpeg.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_screen_capture.h"

namespace vemlar::capture {
namespace {

using platform::FakeScreenCapture;
using platform::ScreenImage;

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

Decoded decode(const std::string& jpeg) {
  const std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitDecompress(), tjDestroy);
  Decoded out;
  int subsampling = 0;
  int colours = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(handle.get(), data, jpeg.size(), &out.width, &out.height, &subsampling,
                          &colours) != 0) {
    return {};
  }
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  if (tjDecompress2(handle.get(), data, jpeg.size(), out.rgb.data(), out.width, 0, out.height,
                    TJPF_RGB, 0) != 0) {
    return {};
  }
  return out;
}

TEST(ExtractRgbaTest, ChecksAndConverts) {
  ScreenImage image = FakeScreenCapture::even(3, 2, 10, 20, 30);
  // Rows with 64 bytes more than the pixels need.
  image.bytes_per_row = 3 * 4 + 64;
  image.data.assign(size_t{image.bytes_per_row} * 2, 0xee);
  for (size_t row = 0; row < 2; ++row) {
    for (size_t x = 0; x < 3; ++x) {
      uint8_t* p = &image.data[row * image.bytes_per_row + x * 4];
      p[0] = 30;  // Blue.
      p[1] = 20;
      p[2] = static_cast<uint8_t>(10 + x + row);
      p[3] = 0;  // Padding, not alpha.
    }
  }
  const auto picture = extract_rgba(image);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 3u);
  EXPECT_EQ(picture->height, 2u);
  EXPECT_THAT(picture->pixels, ::testing::ElementsAre(10, 20, 30, 255, 11, 20, 30, 255, 12, 20,
                                                      30, 255, 11, 20, 30, 255, 12, 20, 30, 255,
                                                      13, 20, 30, 255));

  const auto failure = [](ScreenImage broken) { return text(extract_rgba(broken).error()); };
  ScreenImage narrow = FakeScreenCapture::even(4, 4, 0, 0, 0);
  narrow.bytes_per_row = 12;
  EXPECT_EQ(failure(narrow), "unexpected screenshot geometry 4x4 stride 12");
  ScreenImage wide = FakeScreenCapture::even(1, 1, 0, 0, 0);
  wide.width = 16385;
  wide.bytes_per_row = 16385 * 4;
  EXPECT_EQ(failure(wide), "unexpected screenshot geometry 16385x1 stride 65540");
  ScreenImage empty = FakeScreenCapture::even(1, 1, 0, 0, 0);
  empty.height = 0;
  EXPECT_EQ(failure(empty), "unexpected screenshot geometry 1x0 stride 4");
  ScreenImage packed = FakeScreenCapture::even(4, 4, 0, 0, 0);
  packed.bits_per_pixel = 24;
  EXPECT_EQ(failure(packed),
            "unsupported screenshot pixel format: 24 bpp / 8 bpc (expected 32/8 BGRA)");
  ScreenImage deep = FakeScreenCapture::even(4, 4, 0, 0, 0);
  deep.bits_per_component = 10;
  EXPECT_EQ(failure(deep),
            "unsupported screenshot pixel format: 32 bpp / 10 bpc (expected 32/8 BGRA)");
  ScreenImage reversed = FakeScreenCapture::even(4, 4, 0, 0, 0);
  reversed.blue_green_red = false;
  EXPECT_THAT(failure(reversed), ::testing::StartsWith("unsupported screenshot pixel format"));
  ScreenImage short_rows = FakeScreenCapture::even(4, 4, 0, 0, 0);
  short_rows.data.resize(short_rows.data.size() - 1);
  EXPECT_EQ(failure(short_rows), "rgba buffer size mismatch");
}

platform::Rect area(double x, double width, double height) { return {{x, 0}, {width, height}}; }

TEST(CaptureRawTest, SizesAndFailures) {
  FakeScreenCapture screens;
  screens.screens = {{area(0, 2880, 1800), FakeScreenCapture::even(2880, 1800, 1, 2, 3)},
                     {area(2880, 100, 100), std::nullopt},
                     {area(2980, 1200, 800), FakeScreenCapture::even(1200, 800, 4, 5, 6)}};
  const auto all = capture_raw_all(screens);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);  // The display that failed is left out.
  EXPECT_EQ((*all)[0].picture.width, 1600u);
  EXPECT_EQ((*all)[0].picture.height, 1000u);
  EXPECT_EQ((*all)[0].bounds, (screen::Rect{0, 0, 2880, 1800}));
  EXPECT_EQ((*all)[1].picture.width, 1200u);
  EXPECT_EQ((*all)[1].bounds, (screen::Rect{2980, 0, 1200, 800}));
  EXPECT_EQ((*all)[1].picture.pixels[0], 4);

  const auto live = capture_raw_live(screens);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ((*live)[0].picture.width, 1280u);
  EXPECT_EQ((*live)[0].picture.height, 800u);
  EXPECT_EQ((*live)[1].picture.width, 1200u);

  screens.screens = {{area(0, 10, 10), std::nullopt}};
  EXPECT_EQ(text(capture_raw_all(screens).error()), "every display failed to capture");
  screens.screens.clear();
  EXPECT_EQ(capture_raw_all(screens).error().kind, CaptureError::Kind::NoDisplay);
}

TEST(CaptureRawTest, AReducedPictureGoesBackToTheScreens) {
  // The bytes of a picture taken wider than the limit are given back for the next one; a picture
  // kept as it was is the frame itself.
  struct Keeping : platform::ScreenCapture {
    FakeScreenCapture fake;
    std::vector<size_t> given_back;
    std::vector<platform::Rect> displays() override { return fake.displays(); }
    core::Result<ScreenImage, std::string> grab(const platform::Rect& display) override {
      return fake.grab(display);
    }
    void recycle(std::vector<uint8_t> bytes) override { given_back.push_back(bytes.size()); }
  } screens;
  screens.fake.screens = {{area(0, 2000, 10), FakeScreenCapture::even(2000, 10, 1, 2, 3)},
                          {area(2000, 100, 10), FakeScreenCapture::even(100, 10, 1, 2, 3)}};
  ASSERT_TRUE(capture_raw_all(screens, Channels::Bgrx).has_value());
  EXPECT_THAT(screens.given_back, ::testing::ElementsAre(2000u * 10 * 4));
}

// A screen as X gives it: blue, green, red and a byte of nothing, rows `padding` bytes longer.
ScreenImage noisy_screen(uint32_t width, uint32_t height, uint32_t padding) {
  ScreenImage image = FakeScreenCapture::even(width, height, 0, 0, 0);
  image.bytes_per_row = width * 4 + padding;
  image.data.assign(size_t{image.bytes_per_row} * height, 0x5a);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width * 4; ++x) {
      image.data[size_t{y} * image.bytes_per_row + x] =
          static_cast<uint8_t>((x * 7919 + y * 104729 + x / 37 * 13) % 251);
    }
  }
  return image;
}

TEST(CaptureRawTest, TheScreensOwnOrderEncodesTheSamePictures) {
  // Left in the order X gives it, a screen goes to the encoder without being turned round; what
  // is encoded, masked, obscured or not, is the same picture.
  FakeScreenCapture screens;
  screens.screens = {{area(0, 1700, 300), noisy_screen(1700, 300, 0)},
                     {area(1700, 301, 200), noisy_screen(301, 200, 12)}};
  const auto turned = capture_raw_all(screens).value();
  const auto kept = capture_raw_all(screens, Channels::Bgrx).value();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].picture.channels, Channels::Bgrx);
  EXPECT_EQ(kept[0].picture.width, 1600u);
  EXPECT_EQ(kept[1].picture.pixels.size(), 301u * 200 * 4);
  const auto box = [](uint32_t width, uint32_t height) {
    std::vector<uint8_t> mask(size_t{width} * height, 0);
    for (uint32_t y = height / 4; y < height; ++y) {
      std::fill_n(mask.begin() + y * width + width / 3, width - width / 3, 2);
    }
    return FramePlan{FramePlan::Masked{mask, width, height, "chat"}};
  };
  const std::vector<std::vector<FramePlan>> plan_sets = {
      {{}, {}},
      {box(1600, 282), box(301, 200)},
      {{FramePlan::Whole{"chat"}}, {FramePlan::Whole{"chat"}}},
  };
  for (const auto& plans : plan_sets) {
    const auto want = encode_each(turned, plans, encode).value();
    const auto got = encode_each(kept, plans, encode).value();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].jpeg, want[i].jpeg) << i;
      EXPECT_EQ(got[i].thumbnail, want[i].thumbnail) << i;
      EXPECT_EQ(got[i].reason, want[i].reason);
    }
  }
  const auto live =
      encode_each(capture_raw_live(screens, Channels::Bgrx).value(), {{}, {}}, encode_live_frame);
  EXPECT_EQ(
      live.value()[0].jpeg,
      encode_each(capture_raw_live(screens).value(), {{}, {}}, encode_live_frame).value()[0].jpeg);
}

Picture halves(uint32_t width, uint32_t height) {
  // Left half black, right half white.
  Picture picture = Picture::blank(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 4];
      std::fill_n(p, 3, x < width / 2 ? 0 : 255);
      p[3] = 255;
    }
  }
  return picture;
}

TEST(EncodeTest, ScreenshotsLiveFramesAndThumbnails) {
  const auto big = encode(halves(1600, 1000));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->width, 1600u);
  EXPECT_EQ(big->height, 1000u);
  EXPECT_EQ(big->jpeg, jpeg(halves(1600, 1000), 85).value());
  const Decoded thumbnail = decode(big->thumbnail);
  EXPECT_EQ(thumbnail.width, 320);
  EXPECT_EQ(thumbnail.height, 200);
  EXPECT_EQ(big->reason, std::nullopt);
  EXPECT_FALSE(big->fully_obscured);

  // Not wider than a thumbnail: the same picture again, at quality 70.
  const auto small = encode(halves(300, 100));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->thumbnail, jpeg(halves(300, 100), 70).value());

  const auto live = encode_live_frame(halves(1280, 800));
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->jpeg, jpeg(halves(1280, 800), 70).value());
  EXPECT_TRUE(live->thumbnail.empty());
  EXPECT_EQ(live->width, 1280u);

  const Decoded picture = decode(live->jpeg);
  ASSERT_EQ(picture.width, 1280);
  EXPECT_LT(picture.rgb[(400 * 1280 + 100) * 3], 8);
  EXPECT_GT(picture.rgb[(400 * 1280 + 1200) * 3], 247);

  EXPECT_EQ(jpeg(Picture{}, 85).error().kind, CaptureError::Kind::Image);
}

TEST(EncodeEachTest, PlansByPosition) {
  RawFrames frames;
  for (int i = 0; i < 3; ++i) frames.push_back({std::nullopt, halves(64, 32)});
  std::vector<uint8_t> mask(64 * 32, 0);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 24; x < 40; ++x) mask[y * 64 + x] = 1;
  }
  std::vector<FramePlan> plans = {{}, {FramePlan::Masked{mask, 64, 32, "chat"}}};
  const auto encoded = encode_each(frames, plans, encode);
  ASSERT_TRUE(encoded.has_value());
  ASSERT_EQ(encoded->size(), 3u);
  EXPECT_EQ((*encoded)[0].reason, std::nullopt);
  EXPECT_EQ((*encoded)[1].reason, "chat");
  EXPECT_FALSE((*encoded)[1].fully_obscured);
  // Without a plan: obscured entirely.
  EXPECT_EQ((*encoded)[2].reason, "custom");
  EXPECT_TRUE((*encoded)[2].fully_obscured);

  // The masked band across the black and white edge is blurred into grey; the rest is as it was.
  const Decoded masked = decode((*encoded)[1].jpeg);
  const Decoded clear = decode((*encoded)[0].jpeg);
  const auto at = [](const Decoded& d, int x, int y) { return d.rgb[(y * d.width + x) * 3]; };
  EXPECT_GT(at(masked, 31, 16), 40);
  EXPECT_LT(at(masked, 32, 16), 215);
  EXPECT_EQ(at(masked, 8, 16), at(clear, 8, 16));
  EXPECT_EQ(at(masked, 56, 16), at(clear, 56, 16));

  const auto none = encode_each(RawFrames{{std::nullopt, Picture{}}}, {}, encode);
  EXPECT_EQ(text(none.error()), "every display failed to encode");
}

}  // namespace
}  // namespace vemlar::capture
