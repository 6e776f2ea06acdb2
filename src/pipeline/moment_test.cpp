#include "pipeline/moment.h"

#include <atomic>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/manual_clock.h"
#include "platform/fake/fake_screen_capture.h"

namespace vemlar::pipeline {
namespace {

// Sensors whose answers the test sets, counting how often each was asked.
struct FakeSensors {
  std::optional<window::ActiveWindow> front;
  std::optional<std::string> url;
  std::optional<std::vector<screen::ScreenWindow>> windows;
  bool broken = false;  // Every sensor throws.
  std::atomic<int> front_reads = 0;
  std::atomic<int> identity_reads = 0;
  std::atomic<int> window_reads = 0;

  Sensors sensors() {
    Sensors s;
    s.foreground = [this] {
      ++front_reads;
      if (broken) throw std::runtime_error("gone");
      return front;
    };
    s.app_identity = [this]() -> std::optional<window::ActiveWindow> {
      ++identity_reads;
      if (broken) throw std::runtime_error("gone");
      if (!front) return std::nullopt;
      return window::ActiveWindow{front->app_name, front->bundle_id, std::nullopt};
    };
    s.url = [this] {
      if (broken) throw std::runtime_error("gone");
      return url;
    };
    s.windows = [this] {
      ++window_reads;
      if (broken) throw std::runtime_error("gone");
      return windows;
    };
    return s;
  }
};

class MomentTest : public ::testing::Test {
 protected:
  MomentTest() {
    screens_.screens = {
        {{{0, 0}, {100, 50}}, platform::FakeScreenCapture::even(100, 50, 200, 10, 10)},
        {{{100, 0}, {100, 50}}, platform::FakeScreenCapture::even(100, 50, 10, 200, 10)}};
    chat_.groups["chat"].apps = {"slack"};
  }

  CaptureFunction all() {
    return [this] { return capture::capture_raw_all(screens_); };
  }
  CaptureFunction live() {
    return [this] { return capture::capture_raw_live(screens_); };
  }

  static std::vector<std::optional<std::string>> reasons(const CapturedFrames& frames) {
    std::vector<std::optional<std::string>> out;
    for (const auto& frame : frames.value()) out.push_back(frame.reason);
    return out;
  }

  core::ManualClock clock_;
  core::AsyncRuntime runtime_{clock_};
  platform::FakeScreenCapture screens_;
  FakeSensors fake_;
  blur::BlurList chat_;
};

using ::testing::ElementsAre;

TEST_F(MomentTest, WithoutGroupsNoSceneIsRead) {
  const Sensors sensors = fake_.sensors();
  for (const std::optional<blur::BlurList>& list : {std::optional<blur::BlurList>{},
                                                    std::optional(blur::BlurList{})}) {
    const auto frames = runtime_.block_on(capture_moment(runtime_, list, sensors, all()));
    EXPECT_THAT(reasons(frames), ElementsAre(std::nullopt, std::nullopt));
  }
  EXPECT_EQ(fake_.front_reads + fake_.window_reads, 0);
}

TEST_F(MomentTest, EverythingStillReadsScenesAndObscuresAll) {
  blur::BlurList everything;
  everything.everything = true;
  fake_.windows = std::vector<screen::ScreenWindow>{};
  const Sensors sensors = fake_.sensors();
  const auto frames = runtime_.block_on(capture_moment(runtime_, everything, sensors, all()));
  EXPECT_THAT(reasons(frames), ElementsAre("custom", "custom"));
  EXPECT_TRUE(frames->at(0).fully_obscured);
  EXPECT_EQ(fake_.window_reads, 2);  // Before and after.
}

TEST_F(MomentTest, WindowsAreMaskedOnTheirOwnDisplay) {
  fake_.windows = std::vector{screen::ScreenWindow{.frame = {120, 10, 20, 20}, .app_name = "Slack"}};
  const Sensors sensors = fake_.sensors();
  const auto frames = runtime_.block_on(capture_moment(runtime_, chat_, sensors, all()));
  EXPECT_THAT(reasons(frames), ElementsAre(std::nullopt, "chat"));
  EXPECT_FALSE(frames->at(1).fully_obscured);
}

TEST_F(MomentTest, NoSceneAtAllObscuresEverything) {
  fake_.broken = true;
  const Sensors sensors = fake_.sensors();
  const auto frames = runtime_.block_on(capture_moment(runtime_, chat_, sensors, all()));
  EXPECT_THAT(reasons(frames), ElementsAre("custom", "custom"));
  EXPECT_TRUE(frames->at(0).fully_obscured);

  // Sensors that answer nothing tell nothing either.
  fake_.broken = false;
  const auto empty = runtime_.block_on(capture_moment(runtime_, chat_, sensors, all()));
  EXPECT_THAT(reasons(empty), ElementsAre("custom", "custom"));

  // One thing known is enough to plan from: a clean front window.
  fake_.front = window::ActiveWindow{.app_name = "Editor"};
  const auto known = runtime_.block_on(capture_moment(runtime_, chat_, sensors, all()));
  EXPECT_THAT(reasons(known), ElementsAre(std::nullopt, std::nullopt));
}

TEST_F(MomentTest, CaptureFailuresComeBack) {
  const Sensors sensors = fake_.sensors();
  screens_.screens.clear();
  const auto none = runtime_.block_on(capture_moment(runtime_, chat_, sensors, all()));
  EXPECT_EQ(none.error().kind, capture::CaptureError::Kind::NoDisplay);
  const CaptureFunction throws = []() -> core::Result<capture::RawFrames, capture::CaptureError> {
    throw std::runtime_error("X went away");
  };
  const auto thrown = runtime_.block_on(capture_moment(runtime_, chat_, sensors, throws));
  EXPECT_EQ(text(thrown.error()), "X went away");
}

TEST_F(MomentTest, LiveScenesAreReadAgainAfter200Ms) {
  fake_.front = window::ActiveWindow{.app_name = "Slack", .title = "general"};
  fake_.windows = std::vector{screen::ScreenWindow{.frame = {10, 10, 20, 20}, .app_name = "Slack"}};
  const Sensors sensors = fake_.sensors();
  LiveScenes scenes;

  const auto first = runtime_.block_on(live_moment(runtime_, chat_, scenes, sensors, live()));
  EXPECT_THAT(reasons(first), ElementsAre("chat", std::nullopt));
  EXPECT_EQ(fake_.window_reads, 1);
  // With a window list the title is not needed.
  EXPECT_EQ(fake_.identity_reads, 1);
  EXPECT_EQ(fake_.front_reads, 0);
  EXPECT_EQ(scenes.older, std::nullopt);

  // The window moves to the other display; the older scene still masks where it was.
  fake_.windows = std::vector{screen::ScreenWindow{.frame = {110, 10, 20, 20}, .app_name = "Slack"}};
  clock_.advance(std::chrono::milliseconds(199));
  (void)runtime_.block_on(live_moment(runtime_, chat_, scenes, sensors, live()));
  EXPECT_EQ(fake_.window_reads, 1);
  clock_.advance(std::chrono::milliseconds(1));
  const auto moved = runtime_.block_on(live_moment(runtime_, chat_, scenes, sensors, live()));
  EXPECT_EQ(fake_.window_reads, 2);
  EXPECT_THAT(reasons(moved), ElementsAre("chat", "chat"));
  clock_.advance(std::chrono::milliseconds(200));
  const auto settled = runtime_.block_on(live_moment(runtime_, chat_, scenes, sensors, live()));
  EXPECT_THAT(reasons(settled), ElementsAre(std::nullopt, "chat"));

  // Without a window list the front window's title is read instead.
  fake_.windows.reset();
  clock_.advance(std::chrono::milliseconds(200));
  (void)runtime_.block_on(live_moment(runtime_, chat_, scenes, sensors, live()));
  EXPECT_EQ(fake_.front_reads, 1);

  // Live pictures are not planned at all without groups.
  LiveScenes unused;
  const auto clear = runtime_.block_on(live_moment(runtime_, blur::BlurList{}, unused, sensors, live()));
  EXPECT_THAT(reasons(clear), ElementsAre(std::nullopt, std::nullopt));
  EXPECT_EQ(unused.newer_read_ms, std::nullopt);
}

TEST_F(MomentTest, TheSceneCarriesThePageHost) {
  fake_.front = window::ActiveWindow{.app_name = "Firefox ESR"};
  fake_.url = "https://WWW.Example.com/inbox";
  const Sensors sensors = fake_.sensors();
  const auto scene = runtime_.block_on(read_scene(runtime_, sensors));
  ASSERT_TRUE(scene.has_value());
  EXPECT_EQ(scene->host, "www.example.com");
  fake_.url = "not a url";
  EXPECT_EQ(runtime_.block_on(read_scene(runtime_, sensors))->host, std::nullopt);
}

}  // namespace
}  // namespace vemlar::pipeline
