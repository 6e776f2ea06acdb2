// The readers of the screen on GNOME's Wayland desktop, against the real thing: a headless GNOME
// Shell on two virtual monitors, with a cast of each straight from mutter and its frames over the
// session's PipeWire, and blocks of colour painted on each monitor through Xwayland.

#include <array>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "core/manual_clock.h"
#include "integration/desktops.h"
#include "integration/mutter_cast.h"
#include "platform/linux/pipewire_screen_capture.h"
#include "platform/linux/pipewire_screen_streams.h"
#include "testing/sandbox.h"

// Last: X's macros would rename words in the headers above.
#include <X11/Xlib.h>

#include "testing/x_paint.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;

constexpr platform::Rect kLeft{{0, 0}, {1920, 1080}};
constexpr platform::Rect kRight{{1920, 0}, {1280, 1024}};

// Four blocks on each monitor, each monitor in colours of its own, so that the other monitor's
// picture, a mirrored one or one in the wrong byte order does not pass.
constexpr std::array<std::array<uint32_t, 4>, 2> kPattern = {{
    {0xff0000, 0x00ff00, 0x0000ff, 0xffffff},
    {0xffff00, 0x00ffff, 0xff00ff, 0x808080},
}};
// What a test paints over them.
constexpr std::array<std::array<uint32_t, 4>, 2> kChanged = {{
    {0x00ffff, 0xff00ff, 0xffff00, 0x000000},
    {0x0000ff, 0xffffff, 0xff0000, 0x00ff00},
}};
constexpr int kBlockWidth = 300;
constexpr int kBlockHeight = 240;

// Where block i lies on a monitor, from its top-left corner: below the shell's top bar.
platform::Point block_at(int i) {
  return {100.0 + (i % 2) * kBlockWidth, 200.0 + (i / 2) * kBlockHeight};
}

// Whether the B, G, R bytes at `pixel` show `rgb`, give or take what scaling blurs.
bool shows(const uint8_t* pixel, uint32_t rgb) {
  const int want[3] = {int(rgb & 0xff), int((rgb >> 8) & 0xff), int((rgb >> 16) & 0xff)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(pixel[c] - want[c]) > 40) return false;
  }
  return true;
}

// Whether a picture of the monitor, at any size, shows its blocks (`colours`) at their centres.
bool shows_pattern(const uint8_t* pixels, size_t bytes_per_row, uint32_t width, uint32_t height,
                   const platform::Rect& monitor, const std::array<uint32_t, 4>& colours) {
  for (int i = 0; i < 4; ++i) {
    const platform::Point at = block_at(i);
    const auto x = static_cast<size_t>((at.x + kBlockWidth / 2.0) * width / monitor.size.width);
    const auto y = static_cast<size_t>((at.y + kBlockHeight / 2.0) * height / monitor.size.height);
    if (!shows(pixels + y * bytes_per_row + x * 4, colours[i])) return false;
  }
  return true;
}

class PipeWireScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!gnome_.started() && gnome_.impossible_here()) GTEST_SKIP() << gnome_.output();
    ASSERT_TRUE(gnome_.started()) << gnome_.output();
    // The shell starts in its overview, which shows windows as small pictures.
    ASSERT_TRUE(eventually([&] {
      return gnome_.eval("Main.overview.hide(), Main.overview.visible") == json::Value(false);
    }));
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    paint(kPattern);
  }

  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Paints (or paints over) each monitor's blocks.
  void paint(const std::array<std::array<uint32_t, 4>, 2>& pattern) {
    const platform::Rect monitors[2] = {kLeft, kRight};
    for (int m = 0; m < 2; ++m) {
      for (int i = 0; i < 4; ++i) {
        const platform::Point at = block_at(i);
        test::paint(display_, static_cast<int>(monitors[m].position.x + at.x),
                    static_cast<int>(monitors[m].position.y + at.y), kBlockWidth, kBlockHeight,
                    pattern[m][i]);
      }
    }
    XSync(display_, False);
  }

  test::GnomeWayland gnome_{{.second_monitor = true}};
  Display* display_ = nullptr;
};

// Both monitors are listed without a cast; one cast serves a screenshot moment's grab of each,
// each at its monitor's size with its own blocks, and ends once the linger has passed after the
// last grab.
TEST_F(PipeWireScreenTest, GrabsEachMonitorFromOneCastThatEndsAfterTheLinger) {
  auto cast = std::make_shared<test::MutterCast>(test::MutterCast::Pointer::Hidden);
  core::ManualClock clock;
  platform::PipeWireScreenCapture capture(cast, clock);
  EXPECT_EQ(capture.displays(), (std::vector<platform::Rect>{kLeft, kRight}));
  EXPECT_EQ(cast->opened(), 0u);

  // The blocks may take a frame or two to show.
  const platform::Rect monitors[2] = {kLeft, kRight};
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(m);
    std::string last;
    ASSERT_TRUE(eventually([&] {
      auto image = capture.grab(monitors[m]);
      if (!image) {
        last = image.error();
        return false;
      }
      EXPECT_EQ(image->width, static_cast<uint32_t>(monitors[m].size.width));
      EXPECT_EQ(image->height, static_cast<uint32_t>(monitors[m].size.height));
      EXPECT_EQ(image->bits_per_pixel, 32u);
      EXPECT_TRUE(image->blue_green_red);
      const bool matched = shows_pattern(image->data.data(), image->bytes_per_row, image->width,
                                         image->height, monitors[m], kPattern[m]);
      capture.recycle(std::move(image->data));
      return matched;
    })) << last;
  }
  EXPECT_EQ(cast->opened(), 1u);
  EXPECT_TRUE(cast->is_open());

  // Not a monitor of the cast.
  EXPECT_FALSE(capture.grab({{0, 0}, {640, 480}}));

  clock.advance(platform::PipeWireScreenCapture::kLinger - 1ms);
  EXPECT_TRUE(cast->is_open());
  clock.advance(1ms);
  EXPECT_TRUE(eventually([&] { return !cast->is_open(); }));

  // The next moment opens a cast of its own.
  auto again = capture.grab(kRight);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(cast->opened(), 2u);
}

// What a live stream's callback has been given.
struct Received {
  std::mutex mutex;
  size_t frames = 0;
  size_t of_pattern[2] = {0, 0};  // frames that showed each of the two patterns
  bool wrong_size = false;
};

// A stream delivers the right monitor's blocks at the size asked, delivers again when the screen
// changes, and stops cleanly, letting the cast go.
TEST_F(PipeWireScreenTest, StreamsTheMonitorScaledAndAgainAfterAChange) {
  auto cast = std::make_shared<test::MutterCast>();
  platform::PipeWireScreenStreams streams(cast);
  ASSERT_EQ(streams.displays(), (std::vector<platform::Rect>{kLeft, kRight}));
  auto received = std::make_shared<Received>();
  constexpr uint32_t kWidth = 640;
  constexpr uint32_t kHeight = 512;
  auto started = streams.start(1, kWidth, kHeight, 30, [received](platform::FramePtr frame) {
    const std::lock_guard lock(received->mutex);
    ++received->frames;
    if (frame->width != kWidth || frame->height != kHeight ||
        frame->pixels.size() < frame->bytes_per_row * kHeight) {
      received->wrong_size = true;
      return;
    }
    for (int p = 0; p < 2; ++p) {
      const auto& pattern = p == 0 ? kPattern[1] : kChanged[1];
      if (shows_pattern(frame->pixels.data(), frame->bytes_per_row, frame->width, frame->height,
                        kRight, pattern)) {
        ++received->of_pattern[p];
      }
    }
  });
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)->bounds(), kRight);
  EXPECT_TRUE(cast->is_open());
  EXPECT_TRUE(eventually([&] {
    const std::lock_guard lock(received->mutex);
    return received->of_pattern[0] > 0;
  }));
  paint(kChanged);
  EXPECT_TRUE(eventually([&] {
    const std::lock_guard lock(received->mutex);
    return received->of_pattern[1] > 0;
  }));
  started->reset();
  EXPECT_TRUE(eventually([&] { return !cast->is_open(); }));
  const std::lock_guard lock(received->mutex);
  EXPECT_FALSE(received->wrong_size);
}

// A cast that the desktop ends under a stream: the stream says why and delivers nothing more, a
// grab of the ended cast fails, and once the stream has gone a grab opens a new cast.
TEST_F(PipeWireScreenTest, ACastThatEndsUnderAStreamGivesAnError) {
  auto cast = std::make_shared<test::MutterCast>();
  platform::PipeWireScreenStreams streams(cast);
  core::ManualClock clock;
  platform::PipeWireScreenCapture capture(cast, clock);
  std::atomic<size_t> frames = 0;
  auto started = streams.start(0, 320, 180, 30, [&](platform::FramePtr) { ++frames; });
  ASSERT_TRUE(started) << started.error();
  auto* stream = dynamic_cast<platform::PipeWireScreenStream*>(started->get());
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->ended());

  ASSERT_TRUE(cast->end());
  ASSERT_TRUE(eventually([&] { return stream->ended().has_value(); }));
  EXPECT_EQ(*stream->ended(), "the screen cast's stream ended");
  const size_t delivered = frames.load();
  paint({{{0x123456, 0x654321, 0x112233, 0x332211}, {0x123456, 0x654321, 0x112233, 0x332211}}});
  EXPECT_FALSE(capture.grab(kLeft));
  EXPECT_EQ(frames.load(), delivered);

  started->reset();
  EXPECT_TRUE(eventually([&] { return !cast->is_open(); }));
  auto image = capture.grab(kLeft);
  EXPECT_TRUE(image) << image.error();
  EXPECT_EQ(cast->opened(), 2u);
}

// The pointer is in the live picture whether mutter draws it into the frames or sends it apart
// as metadata, which the stream draws in itself; it follows the pointer, which moves without a
// change of the screen, and goes and comes back with it when it visits the other monitor.
TEST_F(PipeWireScreenTest, StreamsShowThePointer) {
  test::CompositorInput input;
  ASSERT_TRUE(input.started());
  for (const auto pointer : {test::MutterCast::Pointer::Drawn, test::MutterCast::Pointer::Apart}) {
    SCOPED_TRACE(static_cast<int>(pointer));
    auto cast = std::make_shared<test::MutterCast>(pointer);
    platform::PipeWireScreenStreams streams(cast);
    struct Last {
      std::mutex mutex;
      platform::FramePtr frame;
    };
    auto last = std::make_shared<Last>();
    // At the monitor's own size, so that the pointer's pixels are the shell's.
    auto started = streams.start(1, 1280, 1024, 30, [last](platform::FramePtr frame) {
      const std::lock_guard lock(last->mutex);
      last->frame = std::move(frame);
    });
    ASSERT_TRUE(started) << started.error();
    // Pixels unlike the block's in the 24 x 24 square below and right of `at`, on the right
    // monitor's first block.
    const auto unlike_the_block = [&](platform::Point at) {
      const std::lock_guard lock(last->mutex);
      if (!last->frame) return size_t{0};
      size_t count = 0;
      for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
          const size_t px = static_cast<size_t>(at.x - kRight.position.x) + x;
          const size_t py = static_cast<size_t>(at.y) + y;
          if (!shows(last->frame->pixels.data() + py * last->frame->bytes_per_row + px * 4,
                     kPattern[1][0])) {
            ++count;
          }
        }
      }
      return count;
    };
    // Onto the middle of the block, from wherever the pointer is.
    const platform::Point target{kRight.position.x + block_at(0).x + 100, block_at(0).y + 100};
    const auto where = gnome_.eval("global.get_pointer().slice(0, 2)");
    ASSERT_TRUE(where && where->is_array()) << (where ? json::write(*where) : where.error());
    ASSERT_TRUE(input.move_pointer_by(target.x - (*where)[0].get<double>(),
                                      target.y - (*where)[1].get<double>()));
    EXPECT_TRUE(eventually([&] { return unlike_the_block(target) > 20; }));
    // Away to the right within the block: the square it left is the block's again.
    ASSERT_TRUE(input.move_pointer_by(150, 0));
    const platform::Point moved{target.x + 150, target.y};
    EXPECT_TRUE(
        eventually([&] { return unlike_the_block(moved) > 20 && unlike_the_block(target) == 0; }));
    // Onto the other monitor and back: it shows again, though mutter sends its picture only once.
    ASSERT_TRUE(input.move_pointer_by(-kRight.position.x, 0));
    EXPECT_TRUE(eventually([&] { return unlike_the_block(moved) == 0; }));
    ASSERT_TRUE(input.move_pointer_by(kRight.position.x, 0));
    EXPECT_TRUE(eventually([&] { return unlike_the_block(moved) > 20; }));
  }
}

}  // namespace
}  // namespace vemlar
