#include "live/session.h"

#include <filesystem>
#include <fstream>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "live/live_fixture.h"
#include "live/pictures.h"
#include "live/windows.h"
#include "testing/process.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testserver::RelayStep;

TEST(LiveStopTest, TheFirstRuleThatHoldsEndsTheSession) {
  const Facts working{.clocked_in = true, .screenshots = true};
  const TickFacts calm{.facts = working};
  struct Case {
    std::string name;
    TickFacts facts;
    std::optional<EndReason> reason;
  };
  const auto with = [&](auto change) {
    TickFacts facts = calm;
    change(facts);
    return facts;
  };
  const std::vector<Case> cases = {
      {"calm", calm, std::nullopt},
      {"viewer left", with([](TickFacts& f) { f.has_input = f.viewer_left = f.signed_out = true; }),
       EndReason::Relay},
      {"sign-out first", with([](TickFacts& f) { f.signed_out = f.control = f.stop_pressed = true; }),
       EndReason::SignOut},
      {"stop", with([](TickFacts& f) { f.control = f.stop_pressed = f.input_refused = true; }),
       EndReason::PersonStopped},
      {"refused", with([](TickFacts& f) { f.control = f.input_refused = true; }),
       EndReason::InputRefused},
      {"stop ignored by a view", with([](TickFacts& f) { f.stop_pressed = true; }), std::nullopt},
      {"break", with([](TickFacts& f) { f.facts = {.on_break = true}; }), EndReason::Break},
      {"clocked out", with([](TickFacts& f) { f.facts = {.screenshots = true}; }),
       EndReason::ClockOut},
      {"consent", with([](TickFacts& f) { f.facts.screenshots = false; }), EndReason::Permission},
      {"control ignores the person's state",
       with([](TickFacts& f) { f.control = true, f.facts = {}; }), std::nullopt},
      {"view at 899.9 s", with([](TickFacts& f) { f.since_start_ms = 899'999; }), std::nullopt},
      {"view at 900 s", with([](TickFacts& f) { f.since_start_ms = 900'000; }),
       EndReason::TimeLimit},
      {"control at 900 s", with([](TickFacts& f) { f.control = true, f.since_start_ms = 900'000; }),
       std::nullopt},
      {"control at 3,599.9 s",
       with([](TickFacts& f) { f.control = true, f.since_start_ms = 3'599'999; }), std::nullopt},
      {"control at 3,600 s",
       with([](TickFacts& f) { f.control = true, f.since_start_ms = 3'600'000; }),
       EndReason::TimeLimit},
      {"9.9 s silent", with([](TickFacts& f) { f.since_go_ms = 9'999; }), std::nullopt},
      {"10 s silent", with([](TickFacts& f) { f.since_go_ms = 10'000; }), EndReason::RelaySilent},
      {"banners 2.9 s", with([](TickFacts& f) { f.banners_missing_ms = 2'999; }), std::nullopt},
      {"banners 3 s", with([](TickFacts& f) { f.banners_missing_ms = 3'000; }), EndReason::Banner},
      {"4 empty captures", with([](TickFacts& f) { f.empty_captures = 4; }), std::nullopt},
      {"5 empty captures", with([](TickFacts& f) { f.empty_captures = 5; }),
       EndReason::CaptureFailed},
  };
  for (const Case& c : cases) EXPECT_EQ(stop_reason(c.facts), c.reason) << c.name;
}

TEST(LiveStatsTest, TheRecordHasSortedKeysAndTheTimingsOnlyWhenReached) {
  Stats stats{.start_steady_ms = 1'000, .jpeg_frames = 3};
  EXPECT_EQ(json::write(stats.json(false, "relay", 12'999)),
            R"({"bitrate_last":0,"bitrate_max":0,"bitrate_min":0,"displays":0,"dropped":0,)"
            R"("end":"relay","fallback":"","jpeg_frames":3,"kind":"view","path":"","secs":11,)"
            R"("sent":0,"step":""})");
  stats.key_ms = 5;
  stats.video_ms = 9;
  const json::Value record = stats.json(true, "time_limit", 0);
  EXPECT_EQ(record.at("kind"), "control");
  EXPECT_EQ(record.at("secs"), 0);
  EXPECT_TRUE(record.contains("key_ms") && record.contains("video_ms"));
  EXPECT_FALSE(record.contains("answer_ms"));
  EXPECT_FALSE(record.contains("untyped_chars"));
  stats.untyped_chars = 2;
  EXPECT_EQ(stats.json(true, "relay", 0).at("untyped_chars"), 2);
}

// The viewer's side: its key pair lives with the WebCrypto opener in a folder of its own.
class Viewer {
 public:
  Viewer() {
    run("keygen");
    const json::Value saved = json::parse(read("viewer.json")).value();
    std::vector<uint8_t> point;
    const std::string hex = saved.at("point").get<std::string>();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      point.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    key_ = base64url_encode(point);
  }

  [[nodiscard]] const std::string& key() const { return key_; }

  // Opens every picture with the key that came with it; each opened picture in hex.
  std::vector<std::string> open(const std::vector<testserver::Live::Post>& pictures) {
    json::Value list = json::Value::array();
    for (const auto& post : pictures) {
      const std::optional<std::string> point = base64url_decode(post.key.value_or(""));
      std::string hex_point;
      std::string hex_sealed;
      for (const char c : point.value_or("")) hex_point += fmt::format("{:02x}", static_cast<uint8_t>(c));
      for (const char c : post.body) hex_sealed += fmt::format("{:02x}", static_cast<uint8_t>(c));
      list.push_back({{"point", hex_point}, {"screen", *post.display}, {"sealed", hex_sealed}});
    }
    std::ofstream(dir_.path() / "pictures.json") << json::write(json::Value{{"pictures", list}});
    run("pictures");
    return json::parse(read("opened.json")).value().get<std::vector<std::string>>();
  }

 private:
  void run(const std::string& command) {
    test::Process node({"node", VEMLAR_OPENER_CLI, command, dir_.path().string()});
    ASSERT_EQ(node.wait(), 0) << node.output();
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_.path() / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test::TempDir dir_;
  std::string key_;
};

class LiveSessionTest : public testing::Test, public test::LiveFixture {
 protected:
  // Runs a view as the start would, on the next turn of the clock.
  void begin(const std::string& view) {
    live.set({.view_id = view});
    app.async.spawn([](LiveSessionTest* test, std::string id) -> core::Task<> {
      RunArgs args{.view_id = id, .by = "Ann Lee"};
      co_await run(test->app, test->ctx(), std::move(args));
      clear(test->live);
    }(this, view));
  }

  std::vector<testserver::Live::Post> posts(const std::string& view, const std::string& kind) {
    return org.live.posts(view, kind);
  }

  std::vector<std::string> ends(const std::string& view) {
    std::vector<std::string> words;
    for (const auto& post : posts(view, "end")) words.push_back(post.end);
    return words;
  }

  json::Value stats(const std::string& view) {
    EXPECT_TRUE(test::eventually([&] { return !posts(view, "stats").empty(); }));
    const auto all = posts(view, "stats");
    if (all.empty()) return nullptr;
    EXPECT_TRUE(all.front().well_formed) << all.front().body;
    return json::parse(all.front().body).value();
  }

  std::vector<int64_t> displays_sent(const std::string& view) {
    std::vector<int64_t> displays;
    for (const auto& post : posts(view, "picture")) displays.push_back(*post.display);
    return displays;
  }
};

TEST_F(LiveSessionTest, ASilentRelayEndsTheViewAfterTenSeconds) {
  org.live.script("21", {RelayStep::go(), RelayStep::go(), RelayStep::silent()});
  begin("21");
  ASSERT_TRUE(drive_to_end());
  EXPECT_THAT(ends("21"), ElementsAre("relay_silent"));
  const auto beats = posts("21", "heartbeat");
  ASSERT_GE(beats.size(), 3U);
  EXPECT_EQ(beats[0].body, "");
  EXPECT_FALSE(beats[0].content_type);
  // The second answered go, so the end comes 10 s after it, at the first tick past.
  const int64_t last_go_ms = beats[1].steady_ms;
  EXPECT_GE(posts("21", "end")[0].steady_ms - last_go_ms, 10'000);
  EXPECT_LT(posts("21", "end")[0].steady_ms - last_go_ms, 10'400);
  const json::Value record = stats("21");
  EXPECT_EQ(record.at("end"), "relay_silent");
  EXPECT_EQ(record.at("kind"), "view");
  EXPECT_EQ(record.at("fallback"), "");
  EXPECT_EQ(record.at("jpeg_frames"), 0);
  // The banners were shown on both screens and are gone again.
  EXPECT_TRUE(shell.state().windows.empty());
}

TEST_F(LiveSessionTest, AViewThatTheRelayKeepsGoingEndsAt900Seconds) {
  begin("22");
  ASSERT_TRUE(drive_to_end());
  EXPECT_THAT(ends("22"), ElementsAre("time_limit"));
  const int64_t lasted_ms = posts("22", "end")[0].steady_ms - posts("22", "heartbeat")[0].steady_ms;
  EXPECT_GE(lasted_ms, 900'000);
  EXPECT_LT(lasted_ms, 900'400);
  EXPECT_EQ(stats("22").at("secs"), 900);
}

TEST_F(LiveSessionTest, AnUnusableKeyLeavesOnlyHeartbeatsUntilAUsableOneComes) {
  const Viewer viewer;
  org.live.script("23", {RelayStep::go({{"viewerKey", viewer.key() + "="}}), RelayStep::go(),
                         RelayStep::go(), RelayStep::go({{"viewerKey", viewer.key()}})});
  begin("23");
  ASSERT_TRUE(drive([&] { return !posts("23", "picture").empty(); }, 5s));
  const auto beats = posts("23", "heartbeat");
  ASSERT_EQ(beats.size(), 4U);
  for (size_t i = 1; i < beats.size(); ++i) {
    EXPECT_GE(beats[i].steady_ms - beats[i - 1].steady_ms, 500);
    EXPECT_LT(beats[i].steady_ms - beats[i - 1].steady_ms, 1'000);
  }
  session.set({});
  ASSERT_TRUE(drive_to_end());
  EXPECT_THAT(ends("23"), ElementsAre("clock_out"));
}

TEST_F(LiveSessionTest, TheViewerOpensEveryPictureAndOnlyChangedScreensGoAgain) {
  Viewer viewer;
  org.live.script("24", {RelayStep::go({{"viewerKey", viewer.key()}})});
  begin("24");
  ASSERT_TRUE(drive([&] { return posts("24", "picture").size() == 2; }, 5s));
  // Some quiet ticks: unchanged screens are not sent again.
  ASSERT_FALSE(drive([&] { return posts("24", "picture").size() > 2; }, 2s));
  screens.set_image(1, platform::FakeScreenCapture::even(640, 480, 0, 200, 0));
  ASSERT_TRUE(drive([&] { return posts("24", "picture").size() == 3; }, 5s));
  ASSERT_FALSE(drive([&] { return posts("24", "picture").size() > 3; }, 3s));
  gate.set(consent::ConsentGate::from_scopes({}));
  ASSERT_TRUE(drive_to_end());

  EXPECT_THAT(ends("24"), ElementsAre("permission"));
  EXPECT_THAT(displays_sent("24"), ElementsAre(0, 1, 1));
  const auto pictures = posts("24", "picture");
  uint64_t last_counter = 0;
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.key, pictures[0].key);
    EXPECT_EQ(picture.content_type, "application/octet-stream");
    uint64_t counter = 0;
    for (size_t i = 3; i < 11; ++i) counter = counter << 8 | static_cast<uint8_t>(picture.body[i]);
    EXPECT_GT(counter, last_counter);
    last_counter = counter;
  }
  const std::vector<std::string> opened = viewer.open(pictures);
  ASSERT_EQ(opened.size(), 3U);
  for (const std::string& jpeg : opened) EXPECT_TRUE(jpeg.starts_with("ffd8ff")) << jpeg.substr(0, 8);
  EXPECT_NE(opened[1], opened[2]);
  EXPECT_EQ(stats("24").at("jpeg_frames"), 3);
}

TEST_F(LiveSessionTest, TheWatchedScreenGoesFirstAndTheOthersAtMostEveryTwoSeconds) {
  Viewer viewer;
  org.live.script("25", {RelayStep::go({{"viewerKey", viewer.key()}, {"watching", 1}})});
  begin("25");
  ASSERT_TRUE(drive([&] { return posts("25", "picture").size() == 2; }, 5s));
  const auto pictures = posts("25", "picture");
  EXPECT_EQ(*pictures[0].display, 1);
  EXPECT_EQ(*pictures[1].display, 0);
  EXPECT_GE(pictures[1].steady_ms - pictures[0].steady_ms, 1'600);
  session.set({.since_ms = clock.wall_ms(), .paused_since_ms = clock.wall_ms(), .clocked_in = true});
  ASSERT_TRUE(drive_to_end());
  EXPECT_THAT(ends("25"), ElementsAre("break"));
}

TEST_F(LiveSessionTest, AMinimisedBannerEndsTheViewAfterThreeSecondsUnlessItComesBack) {
  begin("26");
  ASSERT_TRUE(drive([&] { return shell.state().windows.size() == 2 && banner::all_shown(shell); }, 1s));
  const auto minimise = [&](bool minimised) {
    shell.change([&](auto& state) { state.windows.at("live-1").minimised = minimised; });
  };
  minimise(true);
  const int64_t hidden_ms = clock.steady_ms();
  ASSERT_FALSE(drive([&] { return !busy(live); }, 2'500ms));
  minimise(false);
  ASSERT_FALSE(drive([&] { return !busy(live); }, 4s));
  minimise(true);
  const int64_t hidden_again_ms = clock.steady_ms();
  ASSERT_TRUE(drive_to_end());
  EXPECT_THAT(ends("26"), ElementsAre("banner"));
  EXPECT_GE(posts("26", "end")[0].steady_ms - hidden_again_ms, 3'000);
  EXPECT_GT(hidden_again_ms - hidden_ms, 3'000);
}

TEST_F(LiveSessionTest, ARelayThatStopsOrASignOutEndsTheViewWithoutAReport) {
  org.live.script("27", {RelayStep::go(), RelayStep::go(), RelayStep::stop({{"reason", "viewer"}})});
  begin("27");
  ASSERT_TRUE(drive_to_end());
  EXPECT_TRUE(ends("27").empty());
  EXPECT_EQ(stats("27").at("end"), "relay");

  // A heartbeat answered 401 twice: the credential is rejected, which the relay's stop is too.
  begin("32");
  ASSERT_TRUE(drive([&] { return posts("32", "heartbeat").size() == 2; }, 5s));
  org.server.script("/v1/live", testserver::refusal(401, "gone"), 2);
  ASSERT_TRUE(drive_to_end());
  EXPECT_TRUE(ends("32").empty());
  EXPECT_EQ(stats("32").at("end"), "relay");

  begin("28");
  ASSERT_TRUE(drive([&] { return banner::all_shown(shell); }, 1s));
  stop_for_sign_out(live);
  const size_t sent = org.live.posts("28").size();
  ASSERT_TRUE(drive_to_end());
  EXPECT_EQ(org.live.posts("28").size(), sent);
  EXPECT_TRUE(shell.state().windows.empty());
}

TEST_F(LiveSessionTest, AFirstHeartbeatThatFailsShowsAndPostsNothing) {
  org.live.script("29", {RelayStep::stop()});
  begin("29");
  ASSERT_TRUE(drive_to_end());
  org.live.script("30", {RelayStep::silent()});
  begin("30");
  ASSERT_TRUE(drive_to_end());
  for (const std::string view : {"29", "30"}) {
    EXPECT_THAT(org.live.posts(view), testing::SizeIs(1));
  }
  EXPECT_TRUE(shell.state().windows.empty());
}

}  // namespace
}  // namespace vemlar::live
