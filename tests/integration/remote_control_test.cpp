// Remote control in the whole agent on the test desktop, with Debian's headless chromium as the
// viewer sending sealed control messages over "control": the pointer, keys and typing reach
// another program's entry, the clipboard goes both ways through xclip, files go both ways (the
// outgoing one picked in the real chooser) and each is recorded with the server first, and
// nothing stays held when the session ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/clocked_in.h"
#include "integration/control_viewer.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
#include "viewer/harness.h"

// Last: X's macros would rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "testing/x_paint.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;
using test::hex;
using testserver::RelayStep;

constexpr int kHalf = 640;
constexpr int kHeight = 800;

std::optional<std::string> read(const fs::path& file) { return test::read_whole(file); }
void put(const fs::path& file, const std::string& text) { test::put_whole(file, text); }

// Runs a program to its end and gives what it printed.
std::string run(const std::vector<std::string>& arguments) {
  test::Process process(arguments);
  EXPECT_EQ(process.wait(), 0) << process.output();
  return process.output();
}

// Whether a window of that title is on the screen.
bool window_named(const std::string& title) {
  test::Process search({"xdotool", "search", "--onlyvisible", "--name", title});
  return search.wait() == 0;
}

// Another program copies `text` and keeps serving it until someone else copies. Its process and
// file stay for the whole test: a copier that is gone leaves the clipboard empty.
void copy_locally(const std::string& text) {
  static test::TempDir dir;
  static std::vector<std::unique_ptr<test::Process>> copiers;
  const fs::path file = dir.path() / fmt::format("clip-{}", copiers.size());
  put(file, text);
  copiers.push_back(std::make_unique<test::Process>(
      std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()}));
  EXPECT_TRUE(eventually([&] {
    test::Process paste({"xclip", "-selection", "clipboard", "-o"});
    return paste.wait() == 0 && paste.output() == text;
  }));
}
std::string pasted_locally() { return run({"xclip", "-selection", "clipboard", "-o"}); }

using Viewer = test::ControlViewer;
using test::key;
using test::send;
using test::until;

class AgentRemoteControlTest : public testing::Test {
 protected:
  AgentRemoteControlTest() {
    test::add_monitor(display_, "LEFT", 0, 0, kHalf, kHeight, true);
    test::add_monitor(display_, "RIGHT", kHalf, 0, kHalf, kHeight, false);
    EXPECT_TRUE(upload::store_device_credential(keychain_, credential_));
    EXPECT_TRUE(core::create_private_directory(test::agent_data_dir()));
    org_.consent.set(credential_.device_id, {.granted = {"screenshots"}});
  }
  ~AgentRemoteControlTest() override { XCloseDisplay(display_); }

  void start_clocked_in() {
    test::start_clocked_in(agent_, org_,
                           {{"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"},
                            {"VEMLAR_STUN_SERVER", fmt::format("127.0.0.1:{}", stun_.port())}});
  }

  // Asks for a control session with `viewer` on the other end, allows it and waits until the
  // channel is open.
  void control(const std::string& id, Viewer& viewer) {
    test::open_control(org_, credential_, screen_, *agent_, id, viewer);
  }

  // The session's end report, once it has come.
  std::string ended(const std::string& id) { return test::session_end(org_, id, *agent_); }

  // Whether any pointer button or any key is down on the display; `held` says which.
  bool anything_held(std::string* held = nullptr) {
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    char keys[32];
    XQueryKeymap(display_, keys);
    bool any_key = false;
    for (int i = 0; i < 256; ++i) {
      if ((keys[i / 8] & (1 << (i % 8))) == 0) continue;
      any_key = true;
      if (held != nullptr) *held += fmt::format("keycode {} ", i);
    }
    if (held != nullptr) *held += fmt::format("buttons {:#x}", mask);
    return any_key || (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  }

  // The pointer to the middle of the test entry, and a click into it.
  static json::Value click_the_entry() {
    return json::Value::array(
        {send({{"t", "move"}, {"d", 0}, {"x", 100.0 / kHalf}, {"y", 40.0 / kHeight}}),
         send({{"t", "button"}, {"b", 0}, {"down", true}}),
         send({{"t", "button"}, {"b", 0}, {"down", false}})});
  }

  Display* const display_ = XOpenDisplay(nullptr);
  testserver::Organisation org_;
  platform::SecretServiceKeychain keychain_;
  upload::DeviceCredential credential_ = test::credential_of(org_.devices.enrol());
  test::Screen screen_;
  test::StunServer stun_;
  std::optional<test::DrivenAgent> agent_;
};

// One control session: the viewer clicks, types and pastes into another program, sends files in,
// and says goodbye while it holds Shift.
TEST_F(AgentRemoteControlTest, AViewerTypesPastesAndSendsFilesAndLetsGoOfShiftAtTheGoodbye) {
  test::Process entry({test::program_path("test_entry")});
  ASSERT_TRUE(eventually([&] { return window_named("Test entry"); })) << entry.output();
  copy_locally("copied before the session");
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  const fs::path transfers = fs::path(getenv("HOME")) / "Downloads" / "Vemlar transfers";

  Viewer viewer;
  ASSERT_NO_FATAL_FAILURE(control("31", viewer));
  ASSERT_TRUE(viewer.steps({until("ready")}));
  EXPECT_EQ(viewer.received("ready").at(0), (json::Value{{"t", "ready"}, {"viewOnly", false}}));

  // The pointer and keys by code, then text.
  ASSERT_TRUE(viewer.steps(click_the_entry()));
  // The entry takes keys once its window has had the focus-in that the click brings.
  json::Value typing = json::Value::array({{{"wait", 1000}}});
  for (const char* code : {"KeyH", "KeyI"}) {
    typing.push_back(key(code, true));
    typing.push_back(key(code, false));
  }
  ASSERT_TRUE(viewer.steps(typing));
  EXPECT_TRUE(entry.wait_for_output("hi\n")) << entry.output() << agent_->process().output();
  ASSERT_TRUE(viewer.steps({send({{"t", "text"}, {"s", "héllo €😀 日本"}})}));
  EXPECT_TRUE(entry.wait_for_output("hihéllo €😀 日本\n")) << entry.output();

  // The viewer's clipboard text can be pasted here.
  ASSERT_TRUE(viewer.steps({send({{"t", "clip"}, {"s", "from the viewer"}})}));
  EXPECT_TRUE(eventually([&] { return pasted_locally() == "from the viewer"; }));
  // Files from the viewer land in Downloads, recorded first; refused records move nothing.
  const std::string bytes = std::string("\x00\x01\xff report ", 11) + std::string(40'000, 'r');
  org_.live.script_transfers("31", {RelayStep::recorded(true), RelayStep::recorded(true),
                                    RelayStep::recorded(true, 409), RelayStep::recorded(false)});
  ASSERT_TRUE(viewer.steps({{{"file", {{"name", "report.bin"}, {"hex", hex(bytes)}}}},
                            until("saved"),
                            {{"file", {{"name", "../../etc/passwd"}, {"hex", hex("root:x")}}}},
                            until("saved", 2),
                            {{"file", {{"name", "refused.txt"}, {"hex", hex("no")}}}},
                            {{"file", {{"name", "unrecorded.txt"}, {"hex", hex("no")}}}}}));
  EXPECT_EQ(read(transfers / "report.bin"), bytes);
  EXPECT_EQ(read(transfers / "passwd"), "root:x");
  EXPECT_FALSE(fs::exists(transfers / "refused.txt"));
  EXPECT_FALSE(fs::exists(transfers / "unrecorded.txt"));
  const std::vector<json::Value> saved = viewer.received("saved");
  ASSERT_EQ(saved.size(), 2U);
  EXPECT_EQ(saved[0].at("name"), "report.bin");
  EXPECT_EQ(saved[1].at("name"), "passwd");
  const json::Value not_recorded = {
      {"t", "cancel"}, {"why", "The transfer could not be recorded, so it was not started"}};
  EXPECT_EQ(viewer.received("cancel"), (std::vector<json::Value>{not_recorded, not_recorded}));

  std::vector<std::pair<std::string, std::string>> records;
  for (const auto& record : org_.live.transfers("31"))
    records.emplace_back(record.direction, record.name);
  EXPECT_EQ(records,
            (std::vector<std::pair<std::string, std::string>>{{"to_computer", "report.bin"},
                                                              {"to_computer", "passwd"},
                                                              {"to_computer", "refused.txt"},
                                                              {"to_computer", "unrecorded.txt"}}));

  // Shift held at the goodbye is let go: a letter typed here afterwards is a small one.
  ASSERT_TRUE(viewer.steps(click_the_entry()));
  ASSERT_TRUE(viewer.steps({key("ShiftLeft", true), send({{"t", "bye"}})}));
  EXPECT_EQ(ended("31"), "relay");
  // The poster's last events reach the server on a connection of their own.
  std::string held;
  EXPECT_TRUE(eventually([&] { return held.clear(), !anything_held(&held); })) << held;
  run({"xdotool", "key", "End"});
  run({"xdotool", "type", "a"});
  EXPECT_TRUE(entry.wait_for_output("hihéllo €😀 日本a\n")) << entry.output();
  viewer.end();
  EXPECT_EQ(viewer.process().wait(), 0) << viewer.process().output();
}

// Text copied here reaches the viewer, unless it was copied before the session or is too long.
TEST_F(AgentRemoteControlTest, CopiedTextReachesTheViewer) {
  copy_locally("copied before the session");
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  Viewer viewer;
  ASSERT_NO_FATAL_FAILURE(control("32", viewer));
  ASSERT_TRUE(viewer.steps({until("ready")}));

  // Text copied here reaches the viewer, unless it is too long.
  copy_locally(std::string(200'001, 'x'));
  std::this_thread::sleep_for(1500ms);  // Three of the control thread's ticks pass it by.
  copy_locally(std::string(200'000, 'y'));
  ASSERT_TRUE(viewer.steps({until("clip")}));
  copy_locally("copied here");
  ASSERT_TRUE(viewer.steps({until("clip", 2)}));
  const std::vector<json::Value> clips = viewer.received("clip");
  ASSERT_EQ(clips.size(), 2U) << json::write(viewer.received()).substr(0, 2000);
  EXPECT_EQ(clips[0].at("s"), std::string(200'000, 'y'));
  EXPECT_EQ(clips[1].at("s"), "copied here");

  viewer.end();
}

// A file the person picks in the chooser reaches the viewer unchanged, recorded first.
TEST_F(AgentRemoteControlTest, APickedFileReachesTheViewer) {
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  Viewer viewer;
  ASSERT_NO_FATAL_FAILURE(control("32", viewer));
  ASSERT_TRUE(viewer.steps({until("ready")}));
  test::TempDir picked;
  const std::string outgoing = std::string(70'000, 'o') + std::string("\x00 end", 5);
  const fs::path file = picked.path() / "to send.bin";
  put(file, outgoing);
  // Pasted into the chooser's location entry: a path typed key by key loses keys to its
  // completion.
  copy_locally(file.string());
  ASSERT_TRUE(viewer.steps({send({{"t", "pick"}})}));
  ASSERT_TRUE(eventually([&] { return window_named("Choose a file to send"); }))
      << agent_->process().output();
  // Without a window manager the keys go where the pointer is. (A search fails when a window
  // goes while it looks, as the ask windows do.)
  EXPECT_TRUE(eventually([] {
    test::Process point({"xdotool", "search", "--onlyvisible", "--name", "Choose a file to send",
                         "mousemove", "--window", "%1", "60", "60", "windowfocus", "%1"});
    return point.wait() == 0;
  }));
  // GTK drops keys sent to the location entry before the entry is on screen, and the chooser
  // looks the path up while keys arrive: like a person, press Return again until it answers.
  std::this_thread::sleep_for(1s);
  run({"xdotool", "key", "--clearmodifiers", "ctrl+l"});
  std::this_thread::sleep_for(1s);
  run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
  const auto answered = [&] {
    return !viewer.received("_file").empty() || !viewer.received("cancel").empty();
  };
  EXPECT_TRUE(eventually([&] {
    if (!answered() && window_named("Choose a file to send")) run({"xdotool", "key", "Return"});
    for (int look = 0; look < 20 && !answered(); ++look) std::this_thread::sleep_for(50ms);
    return answered();
  })) << agent_->process().output();
  const std::vector<json::Value> files = viewer.received("_file");
  ASSERT_EQ(files.size(), 1U) << json::write(viewer.received()).substr(0, 3000);
  EXPECT_EQ(files[0].at("name"), "to send.bin");
  EXPECT_EQ(files[0].at("hex"), hex(outgoing));

  const auto records = org_.live.transfers("32");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].direction, "from_computer");
  EXPECT_EQ(records[0].name, "to send.bin");
  viewer.end();
}

// An envelope sent a second time ends the session as refused input; the button it held goes up.
TEST_F(AgentRemoteControlTest, AReplayedEnvelopeEndsTheSessionWithNothingHeld) {
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  Viewer viewer;
  ASSERT_NO_FATAL_FAILURE(control("41", viewer));
  ASSERT_TRUE(viewer.steps({until("ready"),
                            send({{"t", "move"}, {"d", 1}, {"x", 0.5}, {"y", 0.5}}),
                            send({{"t", "button"}, {"b", 0}, {"down", true}}),
                            {{"replay", true}}}));
  EXPECT_EQ(ended("41"), "input_refused");
  EXPECT_TRUE(eventually([&] { return !anything_held(); }));
  viewer.end();
}

// Stop on the banner ends the session and lets go of what the viewer held.
TEST_F(AgentRemoteControlTest, TheBannersStopEndsTheSessionWithNothingHeld) {
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());
  Viewer viewer;
  ASSERT_NO_FATAL_FAILURE(control("42", viewer));
  ASSERT_TRUE(viewer.steps({until("ready"), key("ShiftLeft", true), key("AltRight", true)}));
  ASSERT_TRUE(eventually([&] { return anything_held(); }));
  ASSERT_TRUE(eventually([&] { return screen_.shows("live-0"); }));
  // What the banner's Stop button does.
  const auto stopped = agent_->invoke("control_stop", json::Value::object(), "live-0");
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(ended("42"), "person_stopped");
  EXPECT_TRUE(eventually([&] { return !anything_held(); }));
  viewer.end();
}

}  // namespace
}  // namespace vemlar
