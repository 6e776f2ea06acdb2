#include "platform/linux/tesseract_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/manual_clock.h"
#include "testing/sandbox.h"
#include "testing/text_picture.h"

namespace vemlar::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

GreyImage grey(const test::TextPicture& picture) {
  GreyImage image{picture.width, picture.height, {}};
  image.pixels.resize(size_t{picture.width} * picture.height);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = picture.rgba[i * 4];
  return image;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TEST(TesseractReaderTest, ReadsScreenTextAsLines) {
  TesseractReader reader(1);
  const auto lines =
      reader.read_lines(grey(test::render_text(640, 120, {"Inbox reply Sent", "Drafts compose"})),
                        200);
  ASSERT_TRUE(lines.has_value());
  EXPECT_THAT(joined(*lines), HasSubstr("Inbox reply Sent"));
  EXPECT_THAT(joined(*lines), HasSubstr("Drafts compose"));
  EXPECT_EQ(reader.read_lines(GreyImage{}, 200), std::nullopt);
}

GreyImage turned_round(GreyImage image) {
  for (auto& value : image.pixels) value = static_cast<uint8_t>(255 - value);
  return image;
}

TEST(TesseractReaderTest, BandsReadWhatTheWholeReads) {
  // Lines that fall on the cuts between bands are read once, by the band holding their middle;
  // a dark theme reads as a light one does.
  std::vector<std::string> text;
  for (int i = 0; i < 24; ++i) text.push_back(fmt::format("line {} budget review", i));
  const GreyImage light = grey(test::render_text(800, 640, text, 16));
  TesseractReader whole(1);
  TesseractReader banded(4);
  const auto one = whole.read_lines(light, 200);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 24u);
  for (const GreyImage& image : {light, turned_round(light)}) {
    const auto four = banded.read_lines(image, 200);
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(*four, *one);
  }

  const auto few = banded.read_lines(light, 5);
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->size(), 5u);
  EXPECT_THAT(few->front(), HasSubstr("line 0"));
}

TEST(TesseractReaderTest, BlankBandsReadAsNothing) {
  // Text in the top band only: the blank bands below add nothing, and a blank screen is read as
  // one without text, not as one that could not be read.
  const GreyImage top = grey(test::render_text(800, 640, {"Inbox reply Sent", "Drafts"}));
  TesseractReader whole(1);
  TesseractReader banded(4);
  EXPECT_EQ(banded.read_lines(top, 200), whole.read_lines(top, 200));
  const GreyImage blank = grey(test::render_text(800, 640, {}));
  EXPECT_EQ(banded.read_lines(blank, 200), std::vector<std::string>{});
}

TEST(TesseractReaderTest, EnginesEndOnceIdleAndComeBackWhenNeeded) {
  core::ManualClock clock;
  TesseractReader reader(2, clock);
  std::vector<std::string> text;
  for (int i = 0; i < 24; ++i) text.push_back(fmt::format("line {} budget review", i));
  const GreyImage page = grey(test::render_text(800, 640, text, 16));
  EXPECT_EQ(reader.live_engines(), 0u);  // Made only when a picture needs them.
  const auto first = reader.read_lines(page, 200);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(reader.live_engines(), 2u);

  // A picture read before the limit keeps them for another whole limit.
  clock.advance(TesseractReader::kIdleLimit - 1ms);
  EXPECT_EQ(reader.read_lines(page, 200), first);
  clock.advance(TesseractReader::kIdleLimit - 1ms);
  EXPECT_EQ(reader.live_engines(), 2u);

  clock.advance(1ms);
  EXPECT_TRUE(test::eventually([&] { return reader.live_engines() == 0; }));
  EXPECT_EQ(reader.read_lines(page, 200), first);
  EXPECT_EQ(reader.live_engines(), 2u);
}

TEST(TesseractReaderTest, EngineCountFollowsCoresAndFreeMemory) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  struct Case {
    size_t cores;
    uint64_t free_bytes;
    size_t engines;
  };
  const Case cases[] = {
      {0, UINT64_MAX, 1}, {1, UINT64_MAX, 1},  {2, UINT64_MAX, 1},   {4, UINT64_MAX, 3},
      {9, UINT64_MAX, 8}, {64, UINT64_MAX, 8}, {16, 1024 * kMiB, 4}, {16, 300 * kMiB, 1},
      {16, 10 * kMiB, 1}, {4, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TesseractReader::engines_for(c.cores, c.free_bytes), c.engines)
        << c.cores << " cores, " << c.free_bytes / kMiB << " MiB";
  }
}

}  // namespace
}  // namespace vemlar::platform
