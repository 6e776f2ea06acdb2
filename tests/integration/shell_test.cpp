// The window shell and its bridge, seen from a page and from the screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#include <fmt/core.h>

#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "integration/agent.h"
#include "integration/desktops.h"
#include "integration/screen.h"
#include "testing/tray_host.h"

namespace vemlar {
namespace {

using platform::Rect;
using test::eventually;

// An outcome as one text to compare: the value's JSON, or the error after "refused: ".
std::string said(const test::DrivenAgent::Outcome& outcome) {
  return outcome ? json::write(*outcome) : "refused: " + outcome.error();
}

class ShellTest : public test::OnDesk, public testing::Test {
 protected:
  explicit ShellTest(test::Desk desk = test::Desk::X11) : OnDesk(desk) {}

  void open_window(const char* label) {
    ASSERT_EQ(said(agent_->invoke("test_open_window", {{"label", label}})), "null");
    ASSERT_TRUE(eventually([&] { return screen_.shows(label); }));
  }

  bool comes_to(const char* label, const Rect& rect) {
    return eventually([&] { return screen_.rect(label) == rect; });
  }

  // GNOME's shell is the window manager there.
  test::Screen screen_{gnome_ ? test::Screen::WindowManager::TheTests
                              : test::Screen::WindowManager::Openbox};
  std::optional<test::DrivenAgent> agent_{std::in_place};
};

class ShellOnEachDesk : public ShellTest, public testing::WithParamInterface<test::Desk> {
 protected:
  ShellOnEachDesk() : ShellTest(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Desks, ShellOnEachDesk,
                         testing::Values(test::Desk::X11, test::Desk::GnomeWaylandTwoMonitors),
                         [](const auto& info) { return std::string(test::name(info.param)); });

TEST_P(ShellOnEachDesk, ClockWindowOpensCentredFramelessFocusedOnTopAndNotMaximisable) {
  if (const auto reason = impossible()) GTEST_SKIP() << *reason;
  // In the middle of the first monitor's room beside the bars.
  const Rect monitor = primary_monitor();
  const auto area = screen_.work_area();
  ASSERT_TRUE(area);
  const double top = std::max(monitor.position.y, area->position.y);
  const double bottom =
      std::min(monitor.position.y + monitor.size.height, area->position.y + area->size.height);
  const platform::Point centred = {monitor.position.x + (monitor.size.width - 340) / 2,
                                   top + std::floor((bottom - top - 300) / 2)};
  EXPECT_TRUE(comes_to("main", {centred, {340, 300}}))
      << testing::PrintToString(screen_.rect("main"));
  EXPECT_TRUE(eventually([&] { return screen_.focused() == "main"; }));
  EXPECT_TRUE(screen_.is_on_top("main"));

  // A maximised window would not take the size.
  screen_.maximise("main");
  EXPECT_TRUE(eventually([&] {
    agent_->invoke("window:set_size", {{"width", 300}, {"height", 200}});
    return screen_.rect("main") == Rect{centred, {300, 200}};
  })) << testing::PrintToString(screen_.rect("main"));
}

TEST_F(ShellTest, PageMovesAndResizesItsWindowWithinTheLimits) {
  agent_->invoke("window:set_position", {{"x", 100}, {"y", 0}});
  const std::pair<platform::Size, platform::Size> cases[] = {
      {{1e300, 5000}, {900, 800}}, {{-1, 0}, {90, 40}}, {{112.5, 50}, {113, 50}}};
  for (const auto& [asked, given] : cases) {
    agent_->invoke("window:set_size", {{"width", asked.width}, {"height", asked.height}});
    EXPECT_TRUE(comes_to("main", {{100, 0}, given})) << asked.width;
  }
  EXPECT_TRUE(eventually([&] {
    return agent_->run(R"(return Promise.all(["outer_position", "inner_size", "scale_factor"].map(
                            (what) => invoke("window:" + what))))") ==
           json::parse(R"([{"x":100,"y":0},{"width":113,"height":50},1])").value();
  }));
  EXPECT_EQ(said(agent_->run(R"(return (await invoke("window:current_monitor")).workArea)")),
            R"({"position":{"x":0,"y":0},"size":{"height":800,"width":1280}})");
}

TEST_F(ShellTest, PageDragsItsWindowWhileTheButtonIsDown) {
  agent_->run(R"(onmousedown = () => invoke("window:start_dragging"))");
  ASSERT_TRUE(comes_to("main", {{470, 250}, {340, 300}}));
  screen_.move_pointer({500, 300});
  screen_.set_button_down(true);
  int wiggle = 0;
  EXPECT_TRUE(eventually([&] {
    screen_.move_pointer({500.0 + 40 * (++wiggle % 2), 300});
    return screen_.rect("main").value().position.x != 470;
  }));
}

TEST_F(ShellTest, OnlyGrantedWindowsHearEventsButAllCallCommands) {
  open_window("update");
  open_window("live-0");
  constexpr const char* kListen = R"(
      window.heard = [];
      window.stop_listening = await listen("news", (payload) => heard.push(payload)))";
  EXPECT_EQ(said(agent_->run(kListen, "update")), "null");
  EXPECT_EQ(said(agent_->run(kListen, "live-0")),
            "refused: event:listen is not allowed in this window");

  agent_->run(R"(await emit("other", 1); await emit("news", ["</script>\u2028\"\0é"]))");
  constexpr const char* kHeard = R"(return heard.map((each) => encodeURIComponent(each[0])))";
  EXPECT_EQ(said(agent_->run(kHeard, "update")), R"(["%3C%2Fscript%3E%E2%80%A8%22%00%C3%A9"])");
  EXPECT_EQ(said(agent_->run(kHeard, "live-0")), "[]");
  // A payload reaches the page as it was sent, whatever its members are called.
  agent_->run(R"(await emit("news", JSON.parse('{"__proto__":{"admin":true},"b":[1]}')))");
  EXPECT_EQ(
      said(agent_->run(R"(return [JSON.stringify(heard[1]), heard[1].admin ?? null])", "update")),
      R"(["{\"__proto__\":{\"admin\":true},\"b\":[1]}",null])");
  EXPECT_EQ(said(agent_->run(R"(stop_listening(); await emit("news", 2); return heard.length)",
                             "update")),
            "2");

  EXPECT_EQ(said(agent_->invoke("test_open_window", {{"label", "notice"}}, "live-0")), "null");
}

TEST_F(ShellTest, DialogCentresAndClosesItselfAndCanBeOpenedAgain) {
  open_window("update");
  agent_->invoke("window:set_position", {{"x", 10}, {"y", 10}}, "update");
  ASSERT_TRUE(comes_to("update", {{10, 10}, {300, 200}}));
  agent_->invoke("window:center", json::Value::object(), "update");
  EXPECT_TRUE(comes_to("update", {{490, 300}, {300, 200}}));

  agent_->start(R"(invoke("window:close"); await new Promise(() => {}))", "update");
  ASSERT_TRUE(eventually([&] { return !screen_.shows("update"); }));
  open_window("update");
  EXPECT_EQ(said(agent_->run("return __VEMLAR__.label + location.search", "update")),
            R"("update?view=test")");
}

// A page that takes its own window down may go on calling: the pages of the other windows, which
// share its web process, still answer.
TEST_F(ShellTest, PagesThatTakeTheirOwnWindowDownLeaveTheOthersAnswering) {
  open_window("update");
  open_window("notice");
  agent_->start(R"(invoke("window:close"); return 0)", "update");
  agent_->start(R"(invoke("test_destroy", { label: "notice" }); return 0)", "notice");
  ASSERT_TRUE(eventually([&] { return !screen_.shows("update") && !screen_.shows("notice"); }));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // Past the pages' last calls.
  EXPECT_EQ(said(agent_->run("return 2")), "2");
  open_window("notice");
  EXPECT_EQ(said(agent_->run("return __VEMLAR__.label", "notice")), R"("notice")");
}

TEST_F(ShellTest, SecurityPolicyRefusesInlineScriptsAndOtherOrigins) {
  EXPECT_EQ(said(agent_->run("return window.inlineScriptRan ?? false")), "false");
  EXPECT_EQ(said(agent_->run("return getComputedStyle(document.body).marginTop")), R"("0px")");
  EXPECT_EQ(said(agent_->run(R"js(
      const violated = (attempt) => new Promise((resolve) => {
        document.onsecuritypolicyviolation = (event) => resolve(event.effectiveDirective);
        attempt();
      });
      const frame = Object.assign(document.createElement("iframe"), { src: "http://127.0.0.1:8/" });
      return [await violated(() => fetch("http://127.0.0.1:8/").catch(() => {})),
              await violated(() => document.body.append(frame))])js")),
            R"(["connect-src","frame-src"])");
}

TEST_F(ShellTest, WindowNeverLeavesOurOriginAndOpensNoOther) {
  const test::TempDir dir;
  test::put_file(dir / "page.html", "<p>elsewhere");
  for (const std::string& address :
       {std::string("http://127.0.0.1:8/"), "file://" + (dir / "page.html").string(),
        std::string("data:text/html,elsewhere"), std::string("about:blank"),
        std::string("vemlar://app.example/"), std::string("vemlar://app@example/")}) {
    // A page that has gone answers nothing more.
    EXPECT_EQ(said(agent_->run(fmt::format(R"(const address = {};
        const opened = open(address);
        location.href = address;
        await new Promise((resolve) => setTimeout(resolve, 100));
        return opened)",
                                           json::write(address)))),
              "null")
        << address;
    ASSERT_EQ(said(agent_->run("return location.href")), R"("vemlar://app/index.html")") << address;
  }
}

TEST_F(ShellTest, FrameOfAnotherOriginCannotCallACommand) {
  // The sandbox gives the frame an origin of its own: the one way past the navigation guard.
  EXPECT_EQ(said(agent_->run(R"js(
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      frame.src = "/intruder.html";
      return new Promise((resolve) => {
        onmessage = (event) => resolve([event.origin, ...event.data]);
        document.body.append(frame);
      }))js")),
            R"(["null","undefined","not a page of this application"])");
  EXPECT_TRUE(agent_->process().running());
}

TEST_F(ShellTest, BadCallsAreRefusedAndHarmNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(return invoke("no_such"))", "refused: unknown command no_such"},
      {R"(return invoke("window:set_size", { width: "\ud800" }))", "refused: unreadable call"},
      {R"(return webkit.messageHandlers.vemlar.postMessage({}))",
       R"("{\"error\":\"unreadable call\"}")"},
  };
  for (const auto& [script, answer] : cases) EXPECT_EQ(said(agent_->run(script)), answer);
}

TEST_F(ShellTest, SizeAndLocalStorageSurviveARestartAndNothingElseDoes) {
  agent_->run(R"(await invoke("window:set_position", { x: 5, y: 5 });
                 await invoke("window:set_size", { width: 400, height: 200 });
                 localStorage.kept = "yes";
                 window.before = true)");
  ASSERT_TRUE(eventually([&] { return said(agent_->run("return innerWidth")) == "400"; }));

  const std::vector<pid_t> old_helpers = agent_->process().children();

  agent_->start(R"(invoke("test_restart"); await new Promise(() => {}))");
  EXPECT_EQ(said(agent_->run("return [localStorage.kept, window.before]")), R"(["yes",null])");
  EXPECT_TRUE(comes_to("main", {{440, 300}, {400, 200}}));
  EXPECT_FALSE(std::filesystem::exists(fmt::format("/proc/{}/fd/900", agent_->process().pid())));
  for (const pid_t helper : old_helpers) {
    EXPECT_TRUE(eventually([&] { return kill(helper, 0) != 0; })) << "left as a zombie";
  }

  // Both runs ended cleanly: no crash is reported, and the next start will report none.
  agent_->start(R"(invoke("test_exit"))");
  EXPECT_EQ(agent_->process().wait(), 0);
  const auto reports = diagnostics::directory(test::agent_data_dir());
  EXPECT_THAT(diagnostics::pending(reports), testing::IsEmpty());
  EXPECT_FALSE(exists(reports / diagnostics::kMarkerName));
}

TEST_F(ShellTest, PageComesBackWhenItsProcessDies) {
  agent_->start("window.before = true; await new Promise(() => {})");
  for (const pid_t helper : agent_->process().children()) kill(helper, SIGKILL);
  EXPECT_EQ(said(agent_->run("return window.before")), "null");
}

// WebKit's processes that still run; an ended one may stay unreaped for a while.
std::vector<pid_t> running_helpers(test::Process& agent) {
  std::vector<pid_t> running;
  for (const pid_t helper : agent.children()) {
    const std::string stat = core::read_file(fmt::format("/proc/{}/stat", helper)).value_or("");
    const size_t state = stat.rfind(')');
    if (state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z') {
      running.push_back(helper);
    }
  }
  return running;
}

TEST_F(ShellTest, WhileNoWindowShowsWebKitEndsAndAWindowShownAgainIsAsItWas) {
  agent_->run(R"(await invoke("window:set_position", { x: 5, y: 5 });
                 await invoke("window:set_size", { width: 400, height: 200 });
                 localStorage.kept = "yes")");
  ASSERT_TRUE(comes_to("main", {{5, 5}, {400, 200}}));
  ASSERT_THAT(running_helpers(agent_->process()), testing::Not(testing::IsEmpty()));

  agent_->invoke("test_hide", {{"label", "main"}});
  EXPECT_TRUE(eventually([&] { return running_helpers(agent_->process()).empty(); }));

  // A second launch shows the clock window, as the desktop's menu entry would.
  test::Process again({test::program_path("driven_agent")});
  EXPECT_EQ(again.wait(), 0);
  EXPECT_TRUE(comes_to("main", {{5, 5}, {400, 200}}));
  EXPECT_EQ(said(agent_->run("return [localStorage.kept, innerWidth]")), R"(["yes",400])");
  EXPECT_THAT(running_helpers(agent_->process()), testing::Not(testing::IsEmpty()));
}

// The clock's colon blinks only while its page is in view.
TEST_F(ShellTest, APageIsToldWhenItsWindowHides) {
  EXPECT_EQ(said(agent_->run(R"(const seen = [document.visibilityState];
    const changed = new Promise((told) =>
      document.addEventListener("visibilitychange", told, { once: true }));
    await invoke("test_hide", { label: "main" });
    await changed;
    return [...seen, document.visibilityState])")),
            R"(["visible","hidden"])");
}

// A page loaded afresh as its window shows still hears what the agent told it on the way.
TEST_F(ShellTest, APanelShownWhileNoWindowShowsHearsWhyItWasShown) {
  agent_.reset();
  const test::TrayHost tray;
  agent_.emplace();
  agent_->invoke("test_hide", {{"label", "main"}});
  ASSERT_TRUE(eventually([&] { return running_helpers(agent_->process()).empty(); }));

  ASSERT_TRUE(tray.click(600, 10));
  EXPECT_TRUE(eventually([&] { return screen_.shows("tray"); }));
  EXPECT_EQ(said(agent_->run(R"(return await new Promise((heard) =>
                                  listen("vemlar://tray-open", () => heard("told"))))",
                             "tray")),
            R"("told")");
}

TEST_F(ShellTest, SizesAreLogicalAndPositionsPhysicalOnADenseScreen) {
  agent_.emplace(test::Process::Environment{{"GDK_SCALE", "2"}});
  agent_->run(R"(await invoke("window:set_size", { width: 100, height: 50 });
                 await invoke("window:set_position", { x: 40, y: 60 }))");
  EXPECT_TRUE(comes_to("main", {{40, 60}, {200, 100}}));
  EXPECT_EQ(said(agent_->run(R"(const monitor = await invoke("window:current_monitor");
                                return [monitor.scaleFactor, monitor.size.width])")),
            "[2,1280]");
}

TEST_F(ShellTest, BannerWindowsStayOnEveryWorkspaceAndGoOnlyWhenTheirOwnerTakesThemDown) {
  ASSERT_EQ(said(agent_->invoke("test_open_window", {{"label", "live-0"},
                                                     {"sticky", true},
                                                     {"takesFocus", false},
                                                     {"minimisable", false},
                                                     {"closable", false}})),
            "null");
  open_window("live-1");
  ASSERT_TRUE(eventually([&] { return screen_.shows("live-0"); }));
  EXPECT_TRUE(eventually([&] { return screen_.is_sticky("live-0"); }));
  EXPECT_FALSE(screen_.takes_focus("live-0"));
  constexpr unsigned long kMinimise = 1 << 3;
  constexpr unsigned long kClose = 1 << 5;
  EXPECT_FALSE(screen_.offers("live-0", kMinimise));
  EXPECT_FALSE(screen_.offers("live-0", kClose));
  EXPECT_FALSE(screen_.is_sticky("live-1"));
  EXPECT_TRUE(screen_.takes_focus("live-1"));
  EXPECT_TRUE(screen_.offers("live-1", kMinimise | kClose));
  EXPECT_EQ(said(agent_->invoke("test_windows", {{"label", "live-"}})), R"(["live-0","live-1"])");
  EXPECT_EQ(said(agent_->invoke("test_window_state", {{"label", "live-0"}})),
            R"({"minimised":false,"monitor":[1280,800]})");

  // The person can neither minimise nor close it; its owner can take it away.
  screen_.minimise("live-0");
  screen_.close("live-0");
  screen_.minimise("live-1");
  ASSERT_TRUE(eventually([&] {
    return said(agent_->invoke("test_window_state", {{"label", "live-1"}})).contains("true");
  }));
  EXPECT_TRUE(screen_.shows("live-0"));
  EXPECT_EQ(said(agent_->invoke("test_unminimise", {{"label", "live-1"}})), "null");
  EXPECT_TRUE(eventually([&] { return screen_.shows("live-1"); }));
  EXPECT_EQ(said(agent_->invoke("test_destroy", {{"label", "live-0"}})), "null");
  EXPECT_TRUE(eventually([&] { return screen_.count("live-0") == 0; }));
  EXPECT_EQ(said(agent_->invoke("test_windows", {{"label", "live-"}})), R"(["live-1"])");
  EXPECT_EQ(said(agent_->invoke("test_window_state", {{"label", "live-0"}})),
            R"({"minimised":false,"monitor":null})");
}

}  // namespace
}  // namespace vemlar
