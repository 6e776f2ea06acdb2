// Live video in the whole agent: a live-view command from the server, the keys and the WebRTC
// offer and answer through the server's "v1/live-rtc", and Debian's headless chromium as the
// viewer decoding every monitor's sealed track, over plain UDP on loopback.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/core.h>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/clocked_in.h"
#include "integration/screen.h"
#include "live/pictures.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
#include "viewer/coturn.h"
#include "viewer/harness.h"

// Last: X's macros would rename words in the headers above.
#include <X11/Xlib.h>

#include "testing/x_paint.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;
using test::hex;
using test::unhex;
using testserver::RelayStep;

constexpr int kHalf = 640;
constexpr int kHeight = 800;
// What the agent makes of a 640 x 800 monitor: within 1280 x 720, in whole macroblocks.
constexpr int kVideoWidth = 576;
constexpr int kVideoHeight = 720;

// Four blocks of colour on each monitor, each in its own order, so that a track showing the other
// monitor, a mirrored picture or a garbled one does not pass. The moving patch stays below them.
struct Block {
  int x, y;
  unsigned long colour;
};
constexpr int kBlockWidth = 320;
constexpr int kBlockHeight = 260;
constexpr int kBlocksTop = 160;
constexpr int kStrip = 720;  // The moving patch's top.
constexpr std::array<std::array<unsigned long, 4>, 2> kPattern = {{
    {0xff0000, 0x00ff00, 0x0000ff, 0xffffff},
    {0xffff00, 0x00ffff, 0xff00ff, 0x808080},
}};

Block block(int monitor, int i) {
  return {monitor * kHalf + (i % 2) * kBlockWidth, kBlocksTop + (i / 2) * kBlockHeight,
          kPattern[monitor][i]};
}

// The checks the viewer makes of the pictures, in the viewer's terms: the block centres as
// fractions of the picture, and key frames asked for on the second track.
json::Value viewer_checks() {
  json::Value points = json::Value::array();
  json::Value tracks = json::Value::object();
  for (int m = 0; m < 2; ++m) {
    json::Value colours = json::Value::array();
    for (int i = 0; i < 4; ++i) {
      const Block b = block(m, i);
      if (m == 0) {
        points.push_back({(b.x + kBlockWidth / 2.0) / kHalf, (b.y + kBlockHeight / 2.0) / kHeight});
      }
      colours.push_back({(b.colour >> 16) & 0xff, (b.colour >> 8) & 0xff, b.colour & 0xff});
    }
    tracks[fmt::format("d{}", m)] = std::move(colours);
  }
  // Wide enough for the colour conversions on the way, under half the distance between any two of
  // the blocks' colours.
  json::Value pattern = {
      {"points", std::move(points)}, {"tracks", std::move(tracks)}, {"tolerance", 64}};
  return {{"pattern", std::move(pattern)}, {"keyFrames", {{"track", "d1"}, {"rounds", 3}}}};
}

std::optional<std::string> read(const fs::path& file) { return test::read_whole(file); }
void put(const fs::path& file, const std::string& text) { test::put_whole(file, text); }
using test::wait_file;
using Stun = test::StunServer;

class AgentLiveVideoTest : public testing::Test {
 protected:
  AgentLiveVideoTest() {
    test::add_monitor(display_, "LEFT", 0, 0, kHalf, kHeight, true);
    test::add_monitor(display_, "RIGHT", kHalf, 0, kHalf, kHeight, false);
    EXPECT_TRUE(upload::store_device_credential(keychain_, credential_));
    EXPECT_TRUE(core::create_private_directory(test::agent_data_dir()));
    org_.consent.set(credential_.device_id, {.granted = {"screenshots"}});
  }
  ~AgentLiveVideoTest() override {
    moving_.request_stop();
    if (moving_.joinable()) moving_.join();
    XCloseDisplay(display_);
  }

  void start_clocked_in(test::Process::Environment environment) {
    test::start_clocked_in(agent_, org_, std::move(environment));
  }

  std::string request_view(const std::string& id) {
    return test::request_view(org_, credential_, *agent_, id);
  }

  void paint_the_pattern() {
    for (int m = 0; m < 2; ++m) {
      for (int i = 0; i < 4; ++i) {
        const Block b = block(m, i);
        test::paint(display_, b.x, b.y, kBlockWidth, kBlockHeight, b.colour);
      }
    }
    XSync(display_, False);
  }

  // A patch at the foot of each monitor that moves all the time, so that there is always a frame
  // to send.
  void keep_the_screens_changing() {
    moving_ = std::jthread([](std::stop_token stop) {
      Display* display = XOpenDisplay(nullptr);
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      Window windows[2];
      for (int i = 0; i < 2; ++i) {
        attributes.background_pixel = i == 0 ? 0xc00000 : 0x0000c0;
        windows[i] = XCreateWindow(display, DefaultRootWindow(display), i * kHalf, kStrip, 100, 60,
                                   0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, windows[i]);
      }
      for (int n = 0; !stop.stop_requested(); ++n) {
        for (int i = 0; i < 2; ++i) {
          XMoveWindow(display, windows[i], i * kHalf + (n * 7) % (kHalf - 100), kStrip);
        }
        XSync(display, False);
        std::this_thread::sleep_for(33ms);
      }
      XCloseDisplay(display);
    });
  }

  void view_decodes_both_monitors(bool udp);

  Display* const display_ = XOpenDisplay(nullptr);
  testserver::Organisation org_;
  platform::SecretServiceKeychain keychain_;
  upload::DeviceCredential credential_ = test::credential_of(org_.devices.enrol());
  test::Screen screen;
  std::optional<test::DrivenAgent> agent_;
  std::jthread moving_;
};

// Over plain UDP when the STUN check gets through, else only through coturn over TLS. Either way
// the viewer sees each monitor's pattern at the video's size, only once it has opened the frames,
// and a key frame asked for on one track comes on that track.
void AgentLiveVideoTest::view_decodes_both_monitors(bool udp) {
  test::TempDir dir;
  put(dir.path() / "checks.json", json::write(viewer_checks()));
  test::Process viewer({"node", VEMLAR_VIEWER_SCRIPT, dir.path().string(), "2", "video-only"});
  const auto viewer_key = wait_file(dir.path() / "viewer-key.hex", 60s);
  ASSERT_TRUE(viewer_key) << viewer.output();
  const std::vector<uint8_t> point = unhex(*viewer_key);
  org_.live_rtc.viewer("81", live::base64url_encode(point));
  org_.live_rtc.on_offer("81", [&](const json::Value& offer) -> std::optional<std::string> {
    if (!offer.is_object() || !offer.contains("agentKey") || !offer.contains("sdp")) return {};
    put(dir.path() / "computer-key.hex",
        hex(live::base64url_decode(offer["agentKey"].get<std::string>()).value_or("")));
    put(dir.path() / "offer.sdp", offer["sdp"].get<std::string>());
    return wait_file(dir.path() / "answer.sdp", 5s);
  });

  Stun stun;
  std::optional<test::Coturn> coturn;
  test::Process::Environment environment = {{"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"}};
  if (udp) {
    environment["VEMLAR_STUN_SERVER"] = fmt::format("127.0.0.1:{}", stun.port());
  } else {
    // Nobody answers the STUN check here; the relay's credentials come with the viewer's key.
    environment["VEMLAR_STUN_SERVER"] = "127.0.0.1:9";
    coturn.emplace();
    environment["SSL_CERT_FILE"] = coturn->ca();
    environment["VEMLAR_TURN_SERVER"] = fmt::format("localhost:{}", test::Coturn::kPort);
    org_.live_rtc.viewer(
        "81", live::base64url_encode(point),
        {{{"urls", {"turns:localhost"}}},
         {{"urls", {"turns:localhost"}}, {"username", "test"}, {"credential", "secret"}}});
  }
  paint_the_pattern();
  keep_the_screens_changing();
  ASSERT_NO_FATAL_FAILURE(start_clocked_in(std::move(environment)));
  ASSERT_EQ(request_view("81"), "started");

  // Both tracks decode and show their monitor's blocks: the page opens every frame with the key it
  // agreed with the agent.
  json::Value stats;
  ASSERT_TRUE(eventually([&] {
    const auto text = read(dir.path() / "stats.json");
    if (!text) return false;
    const auto parsed = json::parse(*text);
    if (!parsed) return false;
    stats = *parsed;
    for (const char* mid : {"d0", "d1"}) {
      if (!stats["tracks"].contains(mid) || stats["tracks"][mid]["framesDecoded"].get<int>() < 10 ||
          !stats["shown"].contains(mid) || !stats["shown"][mid].value("matches", false) ||
          stats["unsealed"][mid]["openedDecoder"]["matched"].get<int>() == 0) {
        return false;
      }
    }
    return true;
  })) << json::write(stats)
      << viewer.output() << agent_->process().output();
  for (const char* mid : {"d0", "d1"}) {
    SCOPED_TRACE(mid);
    const json::Value& track = stats["tracks"][mid];
    EXPECT_EQ(track["width"], kVideoWidth) << json::write(stats);
    EXPECT_EQ(track["height"], kVideoHeight) << json::write(stats);
    EXPECT_EQ(stats["shown"][mid]["width"], kVideoWidth) << json::write(stats);
    EXPECT_EQ(stats["shown"][mid]["height"], kVideoHeight) << json::write(stats);
    const json::Value& unsealed = stats["unsealed"][mid];
    EXPECT_EQ(unsealed["failed"].get<int>(), 0) << json::write(stats);
    // A decoder given the frames as they came never shows the blocks: it makes no picture of
    // them, or a wrong one, where the same decoder given the opened frames shows them.
    const json::Value& sealed = unsealed["sealedDecoder"];
    EXPECT_GT(sealed["chunks"].get<int>(), 0) << json::write(stats);
    EXPECT_GT(sealed["errors"].get<int>() + sealed["frames"].get<int>(), 0) << json::write(stats);
    EXPECT_EQ(sealed["matched"].get<int>(), 0) << json::write(stats);
  }

  // Each key frame asked for on d1 arrives there; d0 goes on without (at most its own periodic
  // one).
  const auto rounds_text = wait_file(dir.path() / "keyframes.json", 60s);
  ASSERT_TRUE(rounds_text) << viewer.output();
  const json::Value rounds = json::parse(*rounds_text).value();
  ASSERT_EQ(rounds.size(), 3u) << *rounds_text;
  int d0_key_frames = 0;
  for (const json::Value& round : rounds) {
    EXPECT_GT(round["after"]["d1"].get<int>(), round["before"]["d1"].get<int>()) << *rounds_text;
    d0_key_frames += round["after"]["d0"].get<int>() - round["before"]["d0"].get<int>();
  }
  EXPECT_LE(d0_key_frames, 1) << *rounds_text;

  const auto asked = org_.live_rtc.posts("81");
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0].step, "ice");
  EXPECT_EQ(asked.back().step, "offer");
  // The body's members in their order, the media ids one per monitor.
  const std::string& offered = asked.back().body;
  EXPECT_TRUE(offered.starts_with(R"({"agentKey":")")) << offered;
  EXPECT_NE(offered.find(R"(","mids":["d0","d1"],"sdp":"v=0)"), std::string::npos) << offered;
  EXPECT_TRUE(offered.ends_with(R"("})")) << offered;

  org_.live.script("81", {RelayStep::stop()});
  ASSERT_TRUE(eventually([&] { return !org_.live.posts("81", "stats").empty(); }))
      << agent_->process().output();
  const json::Value record = json::parse(org_.live.posts("81", "stats")[0].body).value();
  EXPECT_EQ(record.at("step"), "video") << json::write(record);
  EXPECT_EQ(record.at("path"), udp ? "udp" : "turn_tls") << json::write(record);
  EXPECT_EQ(stats["transport"]["remoteType"], udp ? "host" : "relay") << json::write(stats);
  EXPECT_EQ(record.at("displays"), 2) << json::write(record);
  EXPECT_EQ(record.at("fallback"), "") << json::write(record);
  EXPECT_TRUE(record.contains("video_ms")) << json::write(record);

  // The session's end has closed the viewer's connection: the page finds it down.
  put(dir.path() / "end", "");
  const auto closed = wait_file(dir.path() / "closed.json", 60s);
  ASSERT_TRUE(closed) << viewer.output();
  EXPECT_NE(json::parse(*closed).value().at("state"), "connected") << *closed;
  EXPECT_EQ(viewer.wait(), 0) << viewer.output();
}

// A control session, once the peer is up, takes the viewer's data-channel offer, answers it through
// the server and opens "control". Remote input is not there yet, so the session then ends.
TEST_F(AgentLiveVideoTest, AControlSessionOpensTheControlChannel) {
  test::TempDir dir;
  test::Process viewer({"node", VEMLAR_VIEWER_SCRIPT, dir.path().string(), "2", "control-first"});
  const auto viewer_key = wait_file(dir.path() / "viewer-key.hex", 60s);
  ASSERT_TRUE(viewer_key) << viewer.output();
  org_.live_rtc.viewer("91", live::base64url_encode(unhex(*viewer_key)));
  org_.live_rtc.on_offer("91", [&](const json::Value& offer) -> std::optional<std::string> {
    put(dir.path() / "computer-key.hex",
        hex(live::base64url_decode(offer["agentKey"].get<std::string>()).value_or("")));
    put(dir.path() / "offer.sdp", offer["sdp"].get<std::string>());
    return wait_file(dir.path() / "answer.sdp", 5s);
  });
  org_.live_rtc.on_channel("91", [&] { return wait_file(dir.path() / "dc-offer.sdp", 5s); });
  std::string channel_answer;
  org_.live_rtc.on_channel_answer("91", [&](const std::string& sdp) -> std::optional<uint16_t> {
    channel_answer = sdp;
    put(dir.path() / "dc-answer.sdp", sdp);
    return 1;
  });
  Stun stun;
  ASSERT_NO_FATAL_FAILURE(
      start_clocked_in({{"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"},
                        {"VEMLAR_STUN_SERVER", fmt::format("127.0.0.1:{}", stun.port())}}));
  org_.reminders.queue(
      credential_.device_id,
      {{"commands",
        {{{"id", "91"}, {"kind", "control_start"}, {"ageSecs", 5}, {"by", "Ann Lee"}}}}});
  org_.link.push("poll");
  ASSERT_TRUE(eventually([&] { return screen.shows("control-ask-0"); }))
      << agent_->process().output();
  agent_->start("await invoke('control_answer', { allow: true })", "control-ask-0");

  const auto channel = wait_file(dir.path() / "channel.json", 60s);
  ASSERT_TRUE(channel) << viewer.output() << agent_->process().output();
  EXPECT_EQ(json::parse(*channel).value().at("state"), "open") << *channel;
  std::vector<std::string> steps;
  for (const auto& post : org_.live_rtc.posts("91")) steps.push_back(post.step);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"offer", "channel", "channel-answer"}));
  EXPECT_NE(channel_answer.find("m=application"), std::string::npos) << channel_answer;
  put(dir.path() / "end", "");
}

// No viewer ever gives its key: the agent asks again every 500 ms and gives the video up once
// 10 s have passed, with its statistics stopped at "key". The view itself goes on.
TEST_F(AgentLiveVideoTest, WithoutTheViewersKeyTheSetupAsksAgainAndGivesUpAtKey) {
  Stun stun;
  ASSERT_NO_FATAL_FAILURE(
      start_clocked_in({{"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"},
                        {"VEMLAR_STUN_SERVER", fmt::format("127.0.0.1:{}", stun.port())}}));
  ASSERT_EQ(request_view("71"), "started");
  // The session's ticks, and with them its heartbeats after the first, begin once the setup ended.
  ASSERT_TRUE(eventually([&] { return org_.live.posts("71", "heartbeat").size() >= 2; }))
      << agent_->process().output();
  const auto asked = org_.live_rtc.posts("71");
  ASSERT_FALSE(asked.empty());
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].step, "ice") << i;
    EXPECT_NE(asked[i].query.find("wait=1"), std::string::npos) << asked[i].query;
    // Each request waits out its 500 ms after the answer to the one before.
    if (i > 0) {
      EXPECT_GE(asked[i].steady_ms - asked[i - 1].steady_ms, 500) << i;
    }
  }
  // About twenty in the 10 s; the one before the last was still inside them.
  EXPECT_GE(asked.size(), 5u);
  EXPECT_LE(asked.size(), 21u);
  if (asked.size() >= 2) {
    EXPECT_LT(asked[asked.size() - 2].steady_ms - asked[0].steady_ms, 10'000);
  }

  org_.live.script("71", {RelayStep::stop()});
  ASSERT_TRUE(eventually([&] { return !org_.live.posts("71", "stats").empty(); }))
      << agent_->process().output();
  const json::Value record = json::parse(org_.live.posts("71", "stats")[0].body).value();
  EXPECT_EQ(record.at("step"), "key") << json::write(record);
  EXPECT_FALSE(record.contains("key_ms")) << json::write(record);
  EXPECT_EQ(org_.live_rtc.posts("71").size(), asked.size());
}

TEST_F(AgentLiveVideoTest, TheViewerDecodesEveryMonitorOverUdp) {
  view_decodes_both_monitors(true);
}

TEST_F(AgentLiveVideoTest, WithoutUdpTheVideoGoesOnlyThroughTheRelay) {
  view_decodes_both_monitors(false);
}

}  // namespace
}  // namespace vemlar
