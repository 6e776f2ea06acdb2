// Live video in the whole agent: a live-view command from the server, the keys and the WebRTC
// offer and answer through the server's "v1/live-rtc", and Debian's headless chromium as the
// viewer decoding every monitor's sealed track, over plain UDP on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/core.h>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/stun.h"
#include "integration/screen.h"
#include "live/pictures.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
#include "viewer/coturn.h"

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

std::optional<std::string> read(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& file, const std::string& text) {
  fs::path part = file;
  part += ".part";
  std::ofstream(part) << text;
  fs::rename(part, file);
}

std::optional<std::string> wait_file(const fs::path& file, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (auto text = read(file)) return text;
  }
  return std::nullopt;
}

class AgentLiveVideoTest : public testing::Test {
 protected:
  AgentLiveVideoTest() {
    test::add_monitor(display_, "LEFT", 0, 0, kHalf, 800, true);
    test::add_monitor(display_, "RIGHT", kHalf, 0, kHalf, 800, false);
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
    environment["VEMLAR_API_URL"] = org_.server.url();
    agent_.emplace(std::move(environment));
    ASSERT_TRUE(eventually([&] {
      const auto gate = agent_->invoke("consent_view");
      if (!gate) return false;
      for (const json::Value& row : gate->at("scopes")) {
        if (row.at("scope") == "screenshots") return row.at("granted").get<bool>();
      }
      return false;
    })) << agent_->process().output();
    ASSERT_TRUE(agent_->invoke("clock_in")) << agent_->process().output();
    ASSERT_TRUE(eventually([&] { return org_.link.open() == 1; })) << agent_->process().output();
  }

  std::string request_view(const std::string& id) {
    org_.reminders.queue(
        credential_.device_id,
        {{"commands", {{{"id", id}, {"kind", "view_start"}, {"ageSecs", 5}, {"by", "Ann Lee"}}}}});
    std::string word;
    EXPECT_TRUE(eventually([&] {
      for (const std::string& done : org_.reminders.done(credential_.device_id)) {
        if (done.starts_with(id + ".")) word = done.substr(id.size() + 1);
      }
      if (word.empty()) {
        std::this_thread::sleep_for(200ms);
        org_.link.push("poll");
      }
      return !word.empty();
    })) << agent_->process().output();
    return word;
  }

  // A patch on each monitor that moves all the time, so that there is always a frame to send.
  void keep_the_screens_changing() {
    moving_ = std::jthread([](std::stop_token stop) {
      Display* display = XOpenDisplay(nullptr);
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      Window windows[2];
      for (int i = 0; i < 2; ++i) {
        attributes.background_pixel = i == 0 ? 0xc00000 : 0x0000c0;
        windows[i] = XCreateWindow(display, DefaultRootWindow(display), i * kHalf, 0, 200, 200, 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, windows[i]);
      }
      for (int n = 0; !stop.stop_requested(); ++n) {
        for (int i = 0; i < 2; ++i) {
          XMoveWindow(display, windows[i], i * kHalf + (n * 7) % 400, (n * 5) % 600);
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

// Over plain UDP when the STUN check gets through, else only through coturn over TLS.
void AgentLiveVideoTest::view_decodes_both_monitors(bool udp) {
  test::TempDir dir;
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

  test::Stun stun;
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
  keep_the_screens_changing();
  ASSERT_NO_FATAL_FAILURE(start_clocked_in(std::move(environment)));
  ASSERT_EQ(request_view("81"), "started");

  // Both tracks decode: the page opens every frame with the key it agreed with the agent.
  json::Value stats;
  ASSERT_TRUE(eventually([&] {
    const auto text = read(dir.path() / "stats.json");
    if (!text) return false;
    const auto parsed = json::parse(*text);
    if (!parsed) return false;
    stats = *parsed;
    for (const char* mid : {"d0", "d1"}) {
      if (!stats["tracks"].contains(mid) || stats["tracks"][mid]["framesDecoded"].get<int>() < 10) {
        return false;
      }
    }
    return true;
  })) << viewer.output() << agent_->process().output();
  for (const char* mid : {"d0", "d1"}) {
    EXPECT_GT(stats["tracks"][mid]["width"].get<int>(), 0) << json::write(stats);
    EXPECT_EQ(stats["unsealed"][mid]["failed"].get<int>(), 0) << json::write(stats);
  }
  const auto asked = org_.live_rtc.posts("81");
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0].step, "ice");
  EXPECT_EQ(asked.back().step, "offer");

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
  test::Process viewer(
      {"node", VEMLAR_VIEWER_SCRIPT, dir.path().string(), "2", "control-first"});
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
  test::Stun stun;
  ASSERT_NO_FATAL_FAILURE(start_clocked_in(
      {{"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"},
       {"VEMLAR_STUN_SERVER", fmt::format("127.0.0.1:{}", stun.port())}}));
  org_.reminders.queue(credential_.device_id, {{"commands",
                                               {{{"id", "91"},
                                                 {"kind", "control_start"},
                                                 {"ageSecs", 5},
                                                 {"by", "Ann Lee"}}}}});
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

TEST_F(AgentLiveVideoTest, TheViewerDecodesEveryMonitorOverUdp) { view_decodes_both_monitors(true); }

TEST_F(AgentLiveVideoTest, WithoutUdpTheVideoGoesOnlyThroughTheRelay) {
  view_decodes_both_monitors(false);
}

}  // namespace
}  // namespace vemlar
