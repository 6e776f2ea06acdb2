// Live video through the whole agent on GNOME's Wayland desktop with two monitors: the frames come
// from the desktop's screen cast (the person's grant remembered, so that the portal asks nothing),
// and Debian's headless chromium as the viewer decodes each monitor's sealed track over plain UDP
// on loopback, each showing its monitor's painted blocks.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <thread>

#include <fmt/core.h>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/clocked_in.h"
#include "integration/desktops.h"
#include "live/pictures.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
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

constexpr std::array<platform::Rect, 2> kMonitors = {
    {{{0, 0}, {1920, 1080}}, {{1920, 0}, {1280, 1024}}}};
// What the agent makes of them: within 1280 x 720, in whole macroblocks.
constexpr std::array<std::array<int, 2>, 2> kVideo = {{{1280, 720}, {896, 720}}};

// Four blocks of colour on each monitor, in the same places as fractions of the monitor (the
// viewer samples both tracks at the same points), each monitor in colours of its own. The moving
// patches stay below them.
constexpr std::array<std::array<uint32_t, 4>, 2> kPattern = {{
    {0xff0000, 0x00ff00, 0x0000ff, 0xffffff},
    {0xffff00, 0x00ffff, 0xff00ff, 0x808080},
}};
constexpr std::array<std::array<double, 2>, 4> kCentres = {
    {{0.25, 0.35}, {0.6, 0.35}, {0.25, 0.7}, {0.6, 0.7}}};
constexpr double kBlockSide = 0.2;  // of the monitor's width and height
constexpr double kStrip = 0.88;     // the moving patches' top

json::Value viewer_checks() {
  json::Value points = json::Value::array();
  for (const auto& [x, y] : kCentres) points.push_back({x, y});
  json::Value tracks = json::Value::object();
  for (int m = 0; m < 2; ++m) {
    json::Value colours = json::Value::array();
    for (const uint32_t c : kPattern[m])
      colours.push_back({(c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff});
    tracks[fmt::format("d{}", m)] = std::move(colours);
  }
  // Wide enough for the colour conversions on the way, under half the distance between any two of
  // the blocks' colours.
  return {{"pattern",
           {{"points", std::move(points)}, {"tracks", std::move(tracks)}, {"tolerance", 64}}}};
}

class AgentWaylandLiveTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!gnome_.started() && gnome_.impossible_here()) GTEST_SKIP() << gnome_.output();
    ASSERT_TRUE(gnome_.started()) << gnome_.output();
    ASSERT_TRUE(eventually([&] {
      return gnome_.eval("Main.overview.hide(), Main.overview.visible") == json::Value(false);
    }));
    ASSERT_TRUE(upload::store_device_credential(keychain_, credential_));
    org_.consent.set(credential_.device_id, {.granted = {"screenshots"}});
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }

  void TearDown() override {
    moving_.request_stop();
    if (moving_.joinable()) moving_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The blocks as X windows through Xwayland, which the shell draws like any other.
  void paint_the_pattern() {
    for (int m = 0; m < 2; ++m) {
      const platform::Rect& monitor = kMonitors[m];
      const auto width = static_cast<unsigned>(monitor.size.width * kBlockSide);
      const auto height = static_cast<unsigned>(monitor.size.height * kBlockSide);
      for (int i = 0; i < 4; ++i) {
        const int x = static_cast<int>(monitor.position.x + kCentres[i][0] * monitor.size.width) -
                      static_cast<int>(width / 2);
        const int y =
            static_cast<int>(kCentres[i][1] * monitor.size.height) - static_cast<int>(height / 2);
        test::paint(display_, x, y, width, height, kPattern[m][i]);
      }
    }
    XSync(display_, False);
  }

  // A patch at the foot of each monitor that moves all the time, so that there is always a frame
  // to send: the cast sends one only when the screen changes.
  void keep_the_screens_changing() {
    moving_ = std::jthread([](std::stop_token stop) {
      Display* display = XOpenDisplay(nullptr);
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      Window windows[2];
      for (int i = 0; i < 2; ++i) {
        attributes.background_pixel = i == 0 ? 0xc00000 : 0x0000c0;
        windows[i] = XCreateWindow(
            display, DefaultRootWindow(display), static_cast<int>(kMonitors[i].position.x),
            static_cast<int>(kStrip * kMonitors[i].size.height), 100, 60, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, windows[i]);
      }
      for (int n = 0; !stop.stop_requested(); ++n) {
        for (int i = 0; i < 2; ++i) {
          const int span = static_cast<int>(kMonitors[i].size.width) - 100;
          XMoveWindow(display, windows[i],
                      static_cast<int>(kMonitors[i].position.x) + (n * 7) % span,
                      static_cast<int>(kStrip * kMonitors[i].size.height));
        }
        XSync(display, False);
        std::this_thread::sleep_for(33ms);
      }
      XCloseDisplay(display);
    });
  }

  std::string request_view(const std::string& id) {
    return test::request_view(org_, credential_, *agent_, id);
  }

  // First: the keyring, the display and the agent are the session's.
  // The person's grant remembered: the portal asks nothing.
  test::GnomeWayland gnome_{
      {.second_monitor = true, .screen_cast_grant = "5d1f0c2e-7a4b-4c39-9e61-2b8f3a6d4c70"}};
  testserver::Organisation org_;
  platform::SecretServiceKeychain keychain_;
  upload::DeviceCredential credential_ = test::credential_of(org_.devices.enrol());
  std::optional<test::DrivenAgent> agent_;
  Display* display_ = nullptr;
  std::jthread moving_;
};

TEST_F(AgentWaylandLiveTest, TheViewerSeesEachMonitorsPatternFromTheScreenCast) {
  test::TempDir dir;
  test::put_whole(dir.path() / "checks.json", json::write(viewer_checks()));
  test::Process viewer({"node", VEMLAR_VIEWER_SCRIPT, dir.path().string(), "2", "video-only"});
  const auto viewer_key = test::wait_file(dir.path() / "viewer-key.hex", 60s);
  ASSERT_TRUE(viewer_key) << viewer.output();
  org_.live_rtc.viewer("61", live::base64url_encode(unhex(*viewer_key)));
  org_.live_rtc.on_offer("61", [&](const json::Value& offer) -> std::optional<std::string> {
    if (!offer.is_object() || !offer.contains("agentKey") || !offer.contains("sdp")) return {};
    test::put_whole(dir.path() / "computer-key.hex",
                    hex(live::base64url_decode(offer["agentKey"].get<std::string>()).value_or("")));
    test::put_whole(dir.path() / "offer.sdp", offer["sdp"].get<std::string>());
    return test::wait_file(dir.path() / "answer.sdp", 5s);
  });
  test::StunServer stun;
  paint_the_pattern();
  keep_the_screens_changing();
  ASSERT_NO_FATAL_FAILURE(
      test::start_clocked_in(agent_, org_,
                             {{"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"},
                              {"VEMLAR_STUN_SERVER", fmt::format("127.0.0.1:{}", stun.port())}}));
  ASSERT_EQ(request_view("61"), "started");

  json::Value stats;
  ASSERT_TRUE(eventually([&] {
    const auto text = test::read_whole(dir.path() / "stats.json");
    if (!text) return false;
    const auto parsed = json::parse(*text);
    if (!parsed) return false;
    stats = *parsed;
    for (const char* mid : {"d0", "d1"}) {
      if (!stats["tracks"].contains(mid) || stats["tracks"][mid]["framesDecoded"].get<int>() < 10 ||
          !stats["shown"].contains(mid) || !stats["shown"][mid].value("matches", false)) {
        return false;
      }
    }
    return true;
  })) << json::write(stats)
      << viewer.output() << agent_->process().output();
  for (int m = 0; m < 2; ++m) {
    const std::string mid = fmt::format("d{}", m);
    SCOPED_TRACE(mid);
    EXPECT_EQ(stats["tracks"][mid]["width"], kVideo[m][0]) << json::write(stats);
    EXPECT_EQ(stats["tracks"][mid]["height"], kVideo[m][1]) << json::write(stats);
  }
  EXPECT_EQ(gnome_.eval("1"), json::Value(1)) << "the shell is still there";

  org_.live.script("61", {RelayStep::stop()});
  ASSERT_TRUE(eventually([&] { return !org_.live.posts("61", "stats").empty(); }))
      << agent_->process().output();
  const json::Value record = json::parse(org_.live.posts("61", "stats")[0].body).value();
  EXPECT_EQ(record.at("step"), "video") << json::write(record);
  EXPECT_EQ(record.at("displays"), 2) << json::write(record);
  test::put_whole(dir.path() / "end", "");
  EXPECT_EQ(viewer.wait(), 0) << viewer.output();
}

}  // namespace
}  // namespace vemlar
