#include "platform/linux/x11_screen_capture.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After the test headers, whose names the X macros would replace.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "testing/x_paint.h"

namespace vemlar::platform {
namespace {

using test::paint;

using ::testing::ElementsAre;

TEST(ChooseMonitorsTest, PrimaryFirstEachPlaceOnceNoneHoldingAnother) {
  const RandrMonitor left{0, 0, 640, 800, false};
  const RandrMonitor right{640, 0, 640, 800, true};
  const RandrMonitor whole{0, 0, 1280, 800, false};
  const RandrMonitor mirror{0, 0, 640, 800, false};
  const RandrMonitor empty{0, 0, 0, 800, false};
  EXPECT_THAT(choose_monitors({whole, left, right, mirror, empty}), ElementsAre(right, left));
  EXPECT_THAT(choose_monitors({whole}), ElementsAre(whole));
  EXPECT_THAT(choose_monitors({}), ElementsAre());

  std::vector<RandrMonitor> many;
  for (int i = 0; i < 20; ++i) many.push_back({i * 10, 0, 10, 10, false});
  EXPECT_EQ(choose_monitors(many).size(), 16u);
}

// The colour of one pixel as 0xRRGGBB.
unsigned long at(const ScreenImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.data[y * image.bytes_per_row + x * 4];
  return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
}

TEST(X11ScreenCaptureTest, BytesGivenBackAreFilledByTheNextPicture) {
  Display* const display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  paint(display, 0, 0, 64, 64, 0x123456);
  XSync(display, False);
  X11ScreenCapture capture;
  const Rect area{{0, 0}, {64, 64}};
  auto first = capture.grab(area);
  ASSERT_TRUE(first.has_value()) << first.error();
  const uint8_t* const bytes = first->data.data();
  capture.recycle(std::move(first->data));
  capture.recycle(std::vector<uint8_t>(16));  // A smaller lot does not take its place.

  paint(display, 0, 0, 64, 64, 0x654321);
  XSync(display, False);
  const auto second = capture.grab(area);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->data.data(), bytes);
  EXPECT_EQ(at(*second, 10, 10), 0x654321u);
  XCloseDisplay(display);
}

TEST(X11ScreenCaptureTest, TwoMonitorsGiveTheirOwnPixels) {
  Display* const display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  test::add_monitor(display, "LEFT", 0, 0, 640, 800, false);
  test::add_monitor(display, "RIGHT", 640, 0, 640, 800, true);
  paint(display, 0, 0, 640, 800, 0xff0000);
  paint(display, 640, 0, 640, 800, 0x0000ff);
  paint(display, 700, 100, 10, 10, 0x00ff00);
  XSync(display, False);

  X11ScreenCapture capture;
  const auto displays = capture.displays();
  ASSERT_THAT(displays, ElementsAre(Rect{{640, 0}, {640, 800}}, Rect{{0, 0}, {640, 800}}));

  const auto right = capture.grab(displays[0]);
  ASSERT_TRUE(right.has_value()) << right.error();
  EXPECT_EQ(right->width, 640u);
  EXPECT_EQ(right->height, 800u);
  EXPECT_EQ(right->bits_per_pixel, 32u);
  EXPECT_EQ(right->bits_per_component, 8u);
  EXPECT_TRUE(right->blue_green_red);
  EXPECT_EQ(at(*right, 0, 0), 0x0000ffu);
  EXPECT_EQ(at(*right, 60, 100), 0x00ff00u);
  EXPECT_EQ(at(*right, 69, 109), 0x00ff00u);
  EXPECT_EQ(at(*right, 70, 110), 0x0000ffu);

  const auto left = capture.grab(displays[1]);
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_EQ(at(*left, 639, 799), 0xff0000u);

  // A display that lies partly off the screen gives what is on it.
  const auto clipped = capture.grab({{1200, 700}, {200, 200}});
  ASSERT_TRUE(clipped.has_value());
  EXPECT_EQ(clipped->width, 80u);
  EXPECT_EQ(clipped->height, 100u);
  EXPECT_FALSE(capture.grab({{2000, 0}, {10, 10}}).has_value());
  XCloseDisplay(display);
}

TEST(X11ScreenCaptureTest, WithoutMonitorsTheWholeScreen) {
  X11ScreenCapture capture;
  EXPECT_THAT(capture.displays(), ElementsAre(Rect{{0, 0}, {1280, 800}}));
}

TEST(X11ScreenCaptureTest, WithoutADisplayNothingAndThreadsTakeTurns) {
  const char* const display = std::getenv("DISPLAY");
  const std::string kept = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  X11ScreenCapture capture;
  const auto displays = capture.displays();
  const auto picture = capture.grab({{0, 0}, {10, 10}});
  setenv("DISPLAY", kept.c_str(), 1);
  EXPECT_TRUE(displays.empty());
  EXPECT_EQ(picture.error(), "no X display");
  // Taken from several threads at once, one after another.
  std::vector<std::thread> threads;
  std::atomic<int> taken = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) taken += capture.grab({{0, 0}, {64, 64}}).has_value() ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken, 20);
}

}  // namespace
}  // namespace vemlar::platform
