// A live view in the whole agent on a desktop with two monitors: from the server's command to the
// end report, with a viewer that opens every picture.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Last: X's macros would rename words in the headers above.
#include <X11/Xlib.h>

#include "testing/x_paint.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::ElementsAre;
using test::hex;
using test::unhex;
using testserver::RelayStep;

constexpr int kHalf = 640;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The viewer's WebCrypto opener, with a key pair of its own.
class Viewer {
 public:
  Viewer() {
    run("keygen");
    const std::string point = json::parse(read_all(dir_.path() / "viewer.json"))
                                  .value()
                                  .at("point")
                                  .get<std::string>();
    key_ = live::base64url_encode(unhex(point));
  }

  [[nodiscard]] const std::string& key() const { return key_; }

  std::vector<std::string> open(const std::vector<testserver::Live::Post>& pictures) {
    json::Value list = json::Value::array();
    for (const auto& post : pictures) {
      list.push_back({{"point", hex(live::base64url_decode(post.key.value_or("")).value_or(""))},
                      {"screen", *post.display},
                      {"sealed", hex(post.body)}});
    }
    std::ofstream(dir_.path() / "pictures.json") << json::write(json::Value{{"pictures", list}});
    run("pictures");
    return json::parse(read_all(dir_.path() / "opened.json")).value().get<std::vector<std::string>>();
  }

 private:
  void run(const std::string& command) {
    test::Process node({"node", VEMLAR_OPENER_CLI, command, dir_.path().string()});
    ASSERT_EQ(node.wait(), 0) << node.output();
  }

  test::TempDir dir_;
  std::string key_;
};

// A JPEG's width, from its first frame header.
std::optional<int> jpeg_width(const std::vector<uint8_t>& bytes) {
  for (size_t i = 2; i + 9 < bytes.size();) {
    if (static_cast<uint8_t>(bytes[i]) != 0xff) return std::nullopt;
    const auto marker = static_cast<uint8_t>(bytes[i + 1]);
    const size_t length = static_cast<uint8_t>(bytes[i + 2]) << 8 | static_cast<uint8_t>(bytes[i + 3]);
    if (marker >= 0xc0 && marker <= 0xc2) {
      return static_cast<uint8_t>(bytes[i + 7]) << 8 | static_cast<uint8_t>(bytes[i + 8]);
    }
    i += 2 + length;
  }
  return std::nullopt;
}

std::string said(const test::DrivenAgent::Outcome& outcome) {
  return outcome ? json::write(*outcome) : outcome.error();
}

class AgentLiveTest : public testing::Test {
 protected:
  AgentLiveTest() {
    test::add_monitor(display_, "LEFT", 0, 0, kHalf, 800, true);
    test::add_monitor(display_, "RIGHT", kHalf, 0, kHalf, 800, false);
    // Patches of colour that no window manager moves, above the others.
    test::paint(display_, 0, 0, kHalf, 800, 0xc00000);
    test::paint(display_, kHalf, 0, kHalf, 800, 0x0000c0);
    XSync(display_, False);
    EXPECT_TRUE(upload::store_device_credential(keychain_, credential_));
    EXPECT_TRUE(core::create_private_directory(test::agent_data_dir()));
    org_.consent.set(credential_.device_id, {.granted = {"screenshots"}});
  }
  ~AgentLiveTest() override { XCloseDisplay(display_); }

  // Starts the agent, waits until it has heard its consent and clocks in.
  void start_clocked_in(test::Process::Environment environment = {}) {
    test::start_clocked_in(agent_, org_, std::move(environment));
  }

  // The server asks for a view and wakes the poll; gives the poll's word for it.
  std::string request_view(const std::string& id, const std::string& kind = "view_start") {
    org_.reminders.queue(
        credential_.device_id,
        {{"commands", {{{"id", id}, {"kind", kind}, {"ageSecs", 5}, {"by", "Ann Lee"}}}}});
    // The word comes back with the poll after the one that took the command.
    const size_t polls = org_.reminders.polls(credential_.device_id);
    org_.link.push("poll");
    EXPECT_TRUE(eventually([&] { return org_.reminders.polls(credential_.device_id) > polls; }));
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

  std::vector<std::string> ends(const std::string& view) {
    std::vector<std::string> words;
    for (const auto& post : org_.live.posts(view, "end")) words.push_back(post.end);
    return words;
  }

  // A view that has ended keeps the agent busy until it has tidied up, which on a busy machine
  // can outlast its end's arrival here; so, as a viewer would, the server asks again under a new
  // id until the agent answers otherwise. Gives the id answered and the word.
  std::pair<std::string, std::string> request_view_once_free(
      const std::string& id, const std::string& kind = "view_start") {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    for (int attempt = 1;; ++attempt) {
      const std::string asked = attempt == 1 ? id : fmt::format("{}-{}", id, attempt);
      std::string word = request_view(asked, kind);
      if (word != "busy" || std::chrono::steady_clock::now() > deadline) return {asked, word};
    }
  }

  // What the relay has heard of the view, for failure messages.
  std::string heard(const std::string& view) {
    std::string kinds;
    for (const auto& post : org_.live.posts(view)) kinds += post.kind + post.end + " ";
    return kinds;
  }

  bool ended(const std::string& view) {
    return eventually([&] { return !ends(view).empty(); });
  }

  Display* const display_ = XOpenDisplay(nullptr);
  testserver::Organisation org_;
  platform::SecretServiceKeychain keychain_;
  upload::DeviceCredential credential_ = test::credential_of(org_.devices.enrol());
  test::Screen screen;  // Under a window manager, before any window of the agent.
  std::optional<test::DrivenAgent> agent_;
};

TEST_F(AgentLiveTest, AViewSendsTheChangedScreensWatchedFirstUntilTheRelayFallsSilent) {
  Viewer viewer;
  org_.live.script("41", {RelayStep::go({{"viewerKey", viewer.key()}, {"watching", 1}})});
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  ASSERT_EQ(request_view("41"), "started");

  // A banner at the top of the monitor. The window shell sees one monitor here: under Xvfb,
  // whose screen has one output, GTK counts only monitors that have an output of their own, while
  // the screen capture takes both halves. The window manager sees both halves too, and moves a
  // window that would lie across them onto one, so only the banner's height and size are its own.
  ASSERT_TRUE(eventually([&] { return screen.shows("live-0"); }))
      << heard("41") << agent_->process().output();
  const std::optional<platform::Rect> banner = screen.rect("live-0");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->position.y, 10);
  EXPECT_EQ(banner->size, (platform::Size{480, 40}));
  EXPECT_EQ(said(agent_->invoke("test_window_state", {{"label", "live-0"}})),
            R"({"minimised":false,"monitor":[1280,800]})");
  EXPECT_EQ(screen.title("live-0"), "Vemlar — your screen is being viewed");
  EXPECT_FALSE(screen.takes_focus("live-0"));
  EXPECT_TRUE(screen.is_on_top("live-0"));
  EXPECT_TRUE(screen.is_sticky("live-0"));
  const auto address = agent_->run("return location.pathname + location.search", "live-0");
  ASSERT_TRUE(address) << address.error();
  EXPECT_THAT(address->get<std::string>(),
              testing::MatchesRegex("/index.html\\?view=live&by=Ann%20Lee&at=[0-9]+"));
  const auto beats = org_.live.posts("41", "heartbeat");
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(beats[0].body, "");
  EXPECT_FALSE(beats[0].key);

  // The watched screen first, the other after the throttle; then only the screen that changed.
  const auto sent_of = [&](int64_t display) {
    size_t count = 0;
    for (const auto& picture : org_.live.posts("41", "picture")) count += *picture.display == display;
    return count;
  };
  ASSERT_TRUE(eventually([&] { return sent_of(0) == 1; })) << heard("41");
  const size_t before = sent_of(1);
  test::paint(display_, kHalf + 100, 300, 200, 200, 0x00c000);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return sent_of(1) > before; })) << heard("41");
  std::this_thread::sleep_for(3s);  // Time for an unchanged screen to be sent, were it sent.
  org_.live.script("41", {RelayStep::silent()});
  ASSERT_TRUE(ended("41")) << agent_->process().output();

  EXPECT_THAT(ends("41"), ElementsAre("relay_silent"));
  const auto pictures = org_.live.posts("41", "picture");
  std::vector<int64_t> displays;
  int64_t answered_go = 0;
  for (const auto& picture : pictures) {
    displays.push_back(*picture.display);
    if (picture.answer.find(R"("live":"go")") != std::string::npos) ++answered_go;
  }
  // The watched screen first; the other once, after the throttle, since it never changed.
  ASSERT_GE(displays.size(), 3U);
  EXPECT_EQ(displays.front(), 1);
  EXPECT_EQ(std::ranges::count(displays, 0), 1);
  EXPECT_EQ(displays.back(), 1);
  const auto first_other = std::ranges::find(displays, 0) - displays.begin();
  EXPECT_GE(pictures[first_other].steady_ms - pictures[0].steady_ms, 1'500);
  const std::vector<std::string> opened = viewer.open(pictures);
  ASSERT_EQ(opened.size(), pictures.size());
  for (const std::string& jpeg : opened) {
    const std::optional<int> width = jpeg_width(unhex(jpeg));
    ASSERT_TRUE(width) << jpeg.substr(0, 16);
    EXPECT_LE(*width, 1280);
  }
  EXPECT_NE(opened.front(), opened.back());

  ASSERT_TRUE(eventually([&] { return !org_.live.posts("41", "stats").empty(); }));
  const auto stats = org_.live.posts("41", "stats")[0];
  EXPECT_TRUE(stats.well_formed) << stats.body;
  const json::Value record = json::parse(stats.body).value();
  EXPECT_EQ(record.at("kind"), "view");
  EXPECT_EQ(record.at("end"), "relay_silent");
  EXPECT_EQ(record.at("jpeg_frames"), answered_go);
  EXPECT_TRUE(eventually([&] { return !screen.shows("live-0"); }));
}

// Relay and poll answers far larger than anything they carry are refused unread, and the memory
// they took goes back: the agent ends where it began, within 60 MB.
TEST_F(AgentLiveTest, OversizedRelayAndPollAnswersAreRefusedAndTheirMemoryGoesBack) {
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  const pid_t pid = agent_->process().pid();
  const std::optional<int64_t> before = test::resident_kib(pid);
  ASSERT_TRUE(before);
  const std::string pad(8 * 1024 * 1024, 'p');
  for (int i = 0; i < 5; ++i) {
    const std::string view = fmt::format("6{}", i);
    // The first answer starts the view; every later one is padded.
    org_.live.script(view, {RelayStep::go(), RelayStep::go({{"pad", pad}})});
    ASSERT_EQ(request_view(view), "started");
    ASSERT_TRUE(ended(view)) << heard(view) << agent_->process().output();
    EXPECT_THAT(ends(view), ElementsAre("relay_silent"));
  }
  for (int i = 0; i < 5; ++i) {
    org_.reminders.queue(credential_.device_id,
                         {{"reminders", json::Value::array()}, {"pad", pad}});
    const size_t polls = org_.reminders.polls(credential_.device_id);
    org_.link.push("poll");
    ASSERT_TRUE(eventually([&] { return org_.reminders.polls(credential_.device_id) > polls; }));
  }
  // The poll goes on as before.
  org_.live.script("70", {RelayStep::go(), RelayStep::silent()});
  ASSERT_EQ(request_view("70"), "started");
  ASSERT_TRUE(ended("70")) << heard("70");

  const std::optional<int64_t> after = test::resident_kib(pid);
  ASSERT_TRUE(after);
  if (test::kResidentMemoryIsMeasured) {
    EXPECT_LT(*after - *before, 60 * 1024) << "from " << *before << " KiB to " << *after << " KiB";
  }
}

// Seven views in a row against a hostile relay, then a normal one: the agent lives through all of
// them, and (built with the sanitizers) reports nothing.
TEST_F(AgentLiveTest, AHostileRelayThroughSevenViewsLeavesTheAgentWhole) {
  Viewer viewer;
  const std::string pad(8 * 1024 * 1024, 'p');
  const RelayStep doubled_key{
      .body =
          fmt::format(R"({{"apiVersion":"v1","live":"go","viewerKey":"{0}","viewerKey":"{0}"}})",
                      viewer.key())};
  const std::vector<std::vector<RelayStep>> scripts = {
      {RelayStep::go({{"viewerKey", "AAAA"}}), RelayStep::silent()},
      {RelayStep::go({{"viewerKey", viewer.key()}, {"watching", 999}}), RelayStep::silent()},
      {RelayStep::go({{"viewerKey", viewer.key()}, {"watching", -1}}), RelayStep::silent()},
      {RelayStep::go({{"viewerKey", viewer.key()}, {"pad", pad}}), RelayStep::silent()},
      {RelayStep::go({{"viewerKey", viewer.key()}}), RelayStep::go({{"viewerKey", viewer.key()}}),
       RelayStep::hang(), RelayStep::silent()},
      {doubled_key, RelayStep::silent()},
      {RelayStep::go({{"viewerKey", viewer.key()}}), RelayStep::silent()},
  };
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  int id = 800;
  for (const auto& script : scripts) {
    // The view before may still be ending: a "busy" one is asked again under a new id.
    std::string word;
    ASSERT_TRUE(eventually([&] {
      const std::string view = std::to_string(++id);
      org_.live.script(view, script);
      word = request_view(view);
      return word != "busy";
    })) << agent_->process().output();
    EXPECT_EQ(word, "started");
  }
  // The last one was normal: it ran until the relay fell silent.
  ASSERT_TRUE(ended(std::to_string(id))) << heard(std::to_string(id));
  EXPECT_THAT(ends(std::to_string(id)), ElementsAre("relay_silent"));
  EXPECT_TRUE(agent_->process().running());
  const std::string output = agent_->process().output();
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
  EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
  EXPECT_EQ(output.find("pas panic"), std::string::npos) << output;
}

TEST_F(AgentLiveTest, AHiddenBannerOrAClockOutEndsTheView) {
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  ASSERT_EQ(request_view("51"), "started");
  ASSERT_TRUE(eventually([&] {
    const auto banners = agent_->invoke("test_windows", {{"label", "live-"}});
    return banners && banners->size() == 1;
  }));
  ASSERT_TRUE(agent_->invoke("test_hide", {{"label", "live-0"}}));
  ASSERT_TRUE(ended("51")) << agent_->process().output();
  EXPECT_THAT(ends("51"), ElementsAre("banner"));

  const auto answered = request_view_once_free("52");
  const std::string& second = answered.first;
  ASSERT_EQ(answered.second, "started");
  ASSERT_TRUE(eventually([&] { return !org_.live.posts(second, "heartbeat").empty(); }));
  ASSERT_TRUE(agent_->invoke("clock_out"));
  ASSERT_TRUE(ended(second)) << agent_->process().output();
  EXPECT_THAT(ends(second), ElementsAre("clock_out"));
  EXPECT_EQ(request_view_once_free("53").second, "not_clocked_in");
}

TEST_F(AgentLiveTest, AControlRequestAsksThePersonAndOnlyTheAskWindowAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  ASSERT_EQ(request_view("61", "control_start"), "started");
  ASSERT_TRUE(eventually([&] { return screen.shows("control-ask-0"); }))
      << heard("61") << agent_->process().output();
  EXPECT_EQ(screen.rect("control-ask-0")->size, (platform::Size{440, 330}));
  EXPECT_EQ(screen.title("control-ask-0"), "Vemlar — allow remote control?");
  EXPECT_EQ(screen.focused(), "control-ask-0");
  EXPECT_EQ(said(agent_->run("return location.pathname + location.search", "control-ask-0")),
            R"("/index.html?view=control-ask&by=Ann%20Lee")");

  EXPECT_EQ(said(agent_->invoke("control_answer", {{"allow", false}}, "main")), "null");
  std::this_thread::sleep_for(1s);  // Time for a wrongly taken answer to end the ask.
  EXPECT_TRUE(screen.shows("control-ask-0"));
  EXPECT_TRUE(ends("61").empty());

  // The answer takes the ask window away, page and all, before the page can hear back.
  agent_->start("await invoke('control_answer', { allow: false })", "control-ask-0");
  ASSERT_TRUE(ended("61")) << agent_->process().output();
  EXPECT_THAT(ends("61"), ElementsAre("denied"));
  EXPECT_TRUE(eventually([&] { return !screen.shows("control-ask-0"); }));
  EXPECT_TRUE(org_.live.posts("61", "heartbeat").empty());
}

// With the application's own pages in the windows, answered with the keyboard.
TEST_F(AgentLiveTest, TheRequestDeniesOnEnterAndTheBannerSaysWhoViews) {
  ASSERT_NO_FATAL_FAILURE(start_clocked_in({{"VEMLAR_TEST_PAGES", "real"}}));
  ASSERT_EQ(request_view("71", "control_start"), "started");
  ASSERT_TRUE(eventually([&] { return screen.focused() == "control-ask-0"; }))
      << heard("71") << agent_->process().output();
  const auto page_text = [&](std::string_view label, std::string_view selector) {
    std::string text;
    std::ignore = eventually([&] {
      const auto found =
          agent_->run(fmt::format("return document.querySelector({})?.textContent ?? null",
                                  json::write(selector)),
                      label);
      if (found && found->is_string()) text = found->get<std::string>();
      return !text.empty();
    });
    return text;
  };
  EXPECT_EQ(page_text("control-ask-0", "h1"), "Ann Lee wants to control this computer");
  // The per-screen windows have no shell operation at all.
  for (const char* operation : {"window:close", "window:set_position", "event:emit"}) {
    EXPECT_THAT(said(agent_->invoke(operation, json::Value::object(), "control-ask-0")),
                testing::HasSubstr("is not allowed in this window"))
        << operation;
  }
  ASSERT_TRUE(eventually([&] {
    return agent_->run("return document.activeElement?.textContent ?? null", "control-ask-0") ==
           json::Value("Deny");
  }));
  screen.press_keys({"Return"});
  ASSERT_TRUE(ended("71")) << agent_->process().output();
  EXPECT_THAT(ends("71"), ElementsAre("denied"));
  EXPECT_TRUE(eventually([&] { return !screen.shows("control-ask-0"); }));

  const auto [view, started] = request_view_once_free("72");
  ASSERT_EQ(started, "started");
  ASSERT_TRUE(eventually([&] { return screen.shows("live-0"); })) << heard(view);
  EXPECT_THAT(page_text("live-0", ".banner-text"),
              testing::MatchesRegex("Viewed by Ann Lee since [0-9]+:[0-9][0-9]( [AP]M)?"));
  EXPECT_EQ(said(agent_->run("return document.querySelector('button')", "live-0")), "null");
  EXPECT_THAT(said(agent_->invoke("window:set_size", {{"width", 10}, {"height", 10}}, "live-0")),
              testing::HasSubstr("is not allowed in this window"));
  ASSERT_TRUE(agent_->invoke("clock_out"));
  ASSERT_TRUE(ended(view)) << agent_->process().output();
  EXPECT_TRUE(eventually([&] { return !screen.shows("live-0"); }));
}

}  // namespace
}  // namespace vemlar
