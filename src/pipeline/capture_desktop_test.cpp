// Screenshots of the test desktop's X server, split into two monitors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/capture.h"
#include "platform/linux/x11_screen_capture.h"

// After the test headers, whose names the X macros would replace.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "testing/x_paint.h"

namespace vemlar::capture {
namespace {

using test::paint;

std::vector<uint8_t> rgba_at(const Picture& picture, uint32_t x, uint32_t y) {
  const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
  return {p, p + 4};
}

TEST(CaptureDesktopTest, TwoMonitorsGiveTwoFramesWithTheirPixels) {
  Display* const display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  test::add_monitor(display, "LEFT", 0, 0, 640, 800, false);
  test::add_monitor(display, "RIGHT", 640, 0, 640, 800, false);
  paint(display, 0, 0, 640, 800, 0x102030);
  paint(display, 640, 0, 640, 800, 0xc0b0a0);
  paint(display, 1000, 400, 20, 20, 0xff0000);
  XSync(display, False);

  platform::X11ScreenCapture screens;
  const auto frames = capture_raw_all(screens);
  ASSERT_TRUE(frames.has_value()) << text(frames.error());
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0].bounds, (screen::Rect{0, 0, 640, 800}));
  EXPECT_EQ((*frames)[1].bounds, (screen::Rect{640, 0, 640, 800}));
  EXPECT_THAT(rgba_at((*frames)[0].picture, 5, 5), ::testing::ElementsAre(0x10, 0x20, 0x30, 255));
  EXPECT_THAT(rgba_at((*frames)[1].picture, 5, 5), ::testing::ElementsAre(0xc0, 0xb0, 0xa0, 255));
  EXPECT_THAT(rgba_at((*frames)[1].picture, 370, 410), ::testing::ElementsAre(255, 0, 0, 255));

  // Masked where the red window is, on the right display only.
  std::vector<uint8_t> mask(640 * 800, 0);
  for (uint32_t y = 400; y < 420; ++y) std::fill_n(mask.begin() + y * 640 + 360, 20, 1);
  std::vector<FramePlan> plans = {{}, {FramePlan::Masked{mask, 640, 800, "chat"}}};
  const auto encoded = encode_each(*frames, plans, encode);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ((*encoded)[0].reason, std::nullopt);
  EXPECT_EQ((*encoded)[1].reason, "chat");
  EXPECT_EQ((*encoded)[1].width, 640u);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vemlar::capture
