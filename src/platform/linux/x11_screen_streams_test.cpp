#include "platform/linux/x11_screen_streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// A callback that notes every frame and holds the first one until the test lets it go.
class Held {
 public:
  FrameCallback callback() {
    return [this](FramePtr frame) {
      std::unique_lock lock(mutex_);
      seen_.push_back(frame.get());
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits (far longer than needed) until `n` frames have reached the callback.
  bool seen_at_least(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.size() >= n; });
  }
  std::vector<StreamFrame*> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StreamFrame*> seen_;
  bool released_ = false;
};

std::vector<FramePtr> frames(size_t n) {
  std::vector<FramePtr> out;
  for (size_t i = 0; i < n; ++i) out.push_back(std::make_shared<StreamFrame>());
  return out;
}

TEST(FrameHandoff, HoldsOneWaitingFrameAtMostAndKeepsTheOrder) {
  Held held;
  FrameHandoff handoff(held.callback());
  auto f = frames(4);
  handoff.offer(f[0]);
  ASSERT_TRUE(held.seen_at_least(1));
  // While the callback works on the first, newer frames take each other's place.
  for (size_t i = 1; i < 4; ++i) handoff.offer(f[i]);
  EXPECT_EQ(handoff.replaced(), 2u);
  EXPECT_EQ(f[1].use_count(), 1);  // back in the pool at once
  EXPECT_EQ(f[2].use_count(), 1);
  EXPECT_EQ(f[3].use_count(), 2);  // the one waiting
  held.release();
  ASSERT_TRUE(held.seen_at_least(2));
  handoff.stop();
  EXPECT_EQ(held.seen(), (std::vector<StreamFrame*>{f[0].get(), f[3].get()}));
}

TEST(FrameHandoff, StopEndsTheCallbackThreadAndDropsTheWaitingFrame) {
  Held held;
  FrameHandoff handoff(held.callback());
  auto f = frames(3);
  handoff.offer(f[0]);
  ASSERT_TRUE(held.seen_at_least(1));
  handoff.offer(f[1]);
  std::thread stopper([&] { handoff.stop(); });
  for (int i = 0; i < 30'000 && !handoff.stopped(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  held.release();  // stop waits for the callback in progress, then returns
  stopper.join();
  handoff.offer(f[2]);
  EXPECT_EQ(held.seen(), (std::vector<StreamFrame*>{f[0].get()}));
  EXPECT_EQ(f[1].use_count(), 1);
  EXPECT_EQ(f[2].use_count(), 1);
}

}  // namespace
}  // namespace vemlar::platform
