// The video set-up against the test relay on a manual clock: how long the viewer's key is awaited,
// where a failed set-up stops, which path it takes and what the offer carries.
#include "live/video.h"

#include <gtest/gtest.h>

#include <atomic>

#include "live/live_fixture.h"
#include "live/pictures.h"
#include "platform/fake/fake_screen_streams.h"
#include "stream/e2ee.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;

class VideoSetupTest : public ::testing::Test {
 public:
  VideoSetupTest() {
    streams->screens = {{{0, 0}, {640, 480}}, {{640, 0}, {640, 480}}};
    auto made = upload::DeviceClient::create(fx.app.async, fx.org.server.url(), fx.credential);
    EXPECT_TRUE(made);
    client.emplace(std::move(*made));
  }

  // A viewer key that the agent can use.
  static std::string good_key() {
    auto pair = stream::e2ee::KeyPair::generate();
    EXPECT_TRUE(pair);
    return base64url_encode(pair->public_point());
  }

  // Runs the set-up to its end on the manual clock.
  std::optional<Video> start(bool probe, bool control = false) {
    std::optional<Video> video;
    std::atomic<bool> done = false;
    VideoRequest request{.view_id = "71",
                         .control = control,
                         .streams = streams,
                         .probe = [probe] { return probe; }};
    fx.app.async.spawn([](VideoSetupTest& self, VideoRequest request, std::optional<Video>& out,
                          std::atomic<bool>& finished) -> core::Task<> {
      out = co_await start_video(self.fx.app, *self.client, std::move(request), self.stats);
      finished = true;
    }(*this, std::move(request), video, done));
    EXPECT_TRUE(fx.drive([&] { return done.load(); }, 60s));
    return video;
  }

  std::vector<testserver::LiveRtc::Post> posts() { return fx.org.live_rtc.posts("71"); }

  test::LiveFixture fx;
  std::shared_ptr<platform::FakeScreenStreams> streams =
      std::make_shared<platform::FakeScreenStreams>();
  std::optional<upload::DeviceClient> client;
  Stats stats{.start_steady_ms = fx.clock.steady_ms()};
};

TEST_F(VideoSetupTest, NoViewerKeyIsAskedAgainEvery500MsAndGivenUpAtTenSeconds) {
  const int64_t start_ms = fx.clock.steady_ms();
  EXPECT_FALSE(start(true));
  EXPECT_EQ(stats.step, "key");
  EXPECT_FALSE(stats.key_ms);
  const auto asked = posts();
  ASSERT_GE(asked.size(), 2u);
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].step, "ice");
    EXPECT_NE(asked[i].query.find("wait=1"), std::string::npos);
    if (i > 0) {
      EXPECT_EQ(asked[i].steady_ms - asked[i - 1].steady_ms, 500) << i;
    }
  }
  // The last ask is the first at or after the deadline; the one before it was still inside.
  EXPECT_GE(asked.back().steady_ms - start_ms, kKeyDeadlineMs);
  EXPECT_LT(asked[asked.size() - 2].steady_ms - start_ms, kKeyDeadlineMs);
}

TEST_F(VideoSetupTest, OtherIceRefusalsAndBadKeysEndAtKeyAtOnce) {
  struct Case {
    const char* name;
    testserver::RelayStep answer;
    bool key_arrived;
  };
  const Case cases[] = {
      {"409 with another reason",
       {.status = 409, .body = R"({"apiVersion":"v1","reason":"gone"})"}, false},
      {"2xx without key or reason", {.body = R"({"apiVersion":"v1"})"}, false},
      {"padded key", {.body = R"({"apiVersion":"v1","viewerKey":"AAAA=="})"}, true},
      {"key with + and /", {.body = R"({"apiVersion":"v1","viewerKey":"ab+/"})"}, true},
      {"not a point", {.body = R"({"apiVersion":"v1","viewerKey":"AAAA"})"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string view = std::to_string(800 + n++);
    fx.org.live_rtc.script(view, "ice", {c.answer});
    Stats local{.start_steady_ms = fx.clock.steady_ms()};
    std::optional<Video> video;
    std::atomic<bool> done = false;
    VideoRequest request{.view_id = view, .streams = streams, .probe = [] { return true; }};
    fx.app.async.spawn([](VideoSetupTest& self, VideoRequest request, Stats& stats,
                          std::optional<Video>& out, std::atomic<bool>& finished) -> core::Task<> {
      out = co_await start_video(self.fx.app, *self.client, std::move(request), stats);
      finished = true;
    }(*this, std::move(request), local, video, done));
    ASSERT_TRUE(fx.drive([&] { return done.load(); }, 60s));
    EXPECT_FALSE(video);
    EXPECT_EQ(local.step, "key");
    EXPECT_EQ(local.key_ms.has_value(), c.key_arrived);
    EXPECT_EQ(fx.org.live_rtc.posts(view).size(), 1u);
  }
}

TEST_F(VideoSetupTest, ProbeFailingWithoutRelayCredentialsEndsAtOfferOverTurn) {
  fx.org.live_rtc.viewer("71", good_key(),
                         {{{"urls", {"turns:relay"}}, {"username", "only-a-name"}}});
  EXPECT_FALSE(start(false));
  EXPECT_EQ(stats.step, "offer");
  EXPECT_EQ(stats.path, "turn_tls");
  EXPECT_TRUE(stats.key_ms);
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(VideoSetupTest, OverUdpTheOfferCarriesOurKeyAndOneMidPerScreen) {
  // The offer's candidate goes on the interface that routes here.
  test::ScopedEnv route("VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80");
  fx.org.live_rtc.viewer("71", good_key(),
                         {{{"urls", {"turns:relay"}}, {"username", "u"}, {"credential", "c"}}});
  streams->screens.push_back({{1280, 0}, {320, 240}});
  json::Value offered;
  fx.org.live_rtc.on_offer("71", [&](const json::Value& offer) -> std::optional<std::string> {
    offered = offer;
    return "this is no SDP";
  });
  EXPECT_FALSE(start(true));
  EXPECT_EQ(stats.step, "answer");
  EXPECT_EQ(stats.path, "udp");
  EXPECT_EQ(stats.displays, 3u);
  EXPECT_TRUE(stats.answer_ms);
  EXPECT_FALSE(stats.video_ms);

  const auto asked = posts();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].step, "offer");
  EXPECT_EQ(asked[1].query.find("wait"), std::string::npos);
  // The keys in this order, and nothing else.
  EXPECT_EQ(asked[1].body.find(R"({"agentKey":")"), 0u) << asked[1].body;
  EXPECT_NE(asked[1].body.find(R"(","mids":["d0","d1","d2"],"sdp":")"), std::string::npos);
  ASSERT_TRUE(offered.is_object());
  EXPECT_EQ(offered.size(), 3u);
  EXPECT_TRUE(base64url_decode(offered["agentKey"].get<std::string>()));
  EXPECT_NE(offered["sdp"].get<std::string>().find("m=video"), std::string::npos);
  // Plain UDP: no relay candidate, even with credentials at hand.
  EXPECT_EQ(offered["sdp"].get<std::string>().find("typ relay"), std::string::npos);
}

TEST_F(VideoSetupTest, AnOfferAnswerWithoutSdpIsNotAskedAgain) {
  test::ScopedEnv route("VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80");
  fx.org.live_rtc.viewer("71", good_key());
  fx.org.live_rtc.script("71", "offer", {{.status = 409, .body = R"({"apiVersion":"v1"})"}});
  EXPECT_FALSE(start(true));
  EXPECT_EQ(stats.step, "answer");
  EXPECT_FALSE(stats.answer_ms);
  EXPECT_EQ(posts().size(), 2u);
}

TEST_F(VideoSetupTest, NoScreensEndsAtOffer) {
  fx.org.live_rtc.viewer("71", good_key());
  streams->screens.clear();
  EXPECT_FALSE(start(true));
  EXPECT_EQ(stats.step, "offer");
  EXPECT_EQ(stats.path, "udp");
}

}  // namespace
}  // namespace vemlar::live
