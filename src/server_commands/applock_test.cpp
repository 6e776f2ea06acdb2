#include "server_commands/applock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "commands/clocking.h"
#include "commands/joins.h"
#include "lifecycle/sign_out.h"
#include "model/consent.h"
#include "model/live.h"
#include "queue/test_queue.h"
#include "runtime/window_events.h"
#include "server_commands/lock.h"
#include "server_commands/start.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::applock {
namespace {

using namespace std::chrono_literals;
using platform::Monitor;
using testing::ElementsAre;
using testing::IsEmpty;
using upload::LockEvent;

constexpr std::string_view kLockedBody = R"({"apiVersion":"v1","event":"locked","reason":"idle"})";
constexpr std::string_view kClockedOutBody = R"({"apiVersion":"v1","event":"clocked_out"})";

TEST(AppLockInstruction, IsReadStrictlyFromTheConsentAnswer) {
  const std::string long_name(130, 'n');
  const struct {
    const char* wire;
    std::optional<Open> open;
  } kCases[] = {
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {R"({"by":"Ada"})", std::nullopt},
      {R"({"atMs":"1"})", std::nullopt},
      {R"({"atMs":1700000000000})", Open{.at_ms = 1'700'000'000'000}},
      {R"({"atMs":-5,"by":null})", Open{.at_ms = -5}},
      {R"({"atMs":1.7e12})", Open{.at_ms = 1'700'000'000'000}},
      {R"({"atMs":-2.9})", Open{.at_ms = -2}},
      {R"({"atMs":18446744073709551615})", Open{.at_ms = std::numeric_limits<int64_t>::max()}},
      {R"({"atMs":-1e300})", Open{.at_ms = std::numeric_limits<int64_t>::min()}},
      {R"({"atMs":1,"by":"  Ada Lovelace \n"})", Open{.by = "Ada Lovelace", .at_ms = 1}},
      {R"({"atMs":1,"by":"   "})", Open{.at_ms = 1}},
      {R"({"atMs":1,"by":7})", std::nullopt},
      {R"({"atMs":1,"by":{}})", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(Open::from_wire(json::parse(c.wire).value()), c.open);
  }
  EXPECT_EQ(Open::from_wire(std::nullopt), std::nullopt);
  // Characters, not bytes: the cut never splits one.
  const std::string wide = std::string(119, 'a') + "éé";
  EXPECT_EQ(Open::from_wire(json::Value{{"atMs", 1}, {"by", long_name}})->by, long_name.substr(0, 120));
  EXPECT_EQ(Open::from_wire(json::Value{{"atMs", 1}, {"by", wide}})->by, std::string(119, 'a') + "é");
  // A cut that ends on a blank inside the name leaves no blank at the end.
  const std::string blank_at_cut = std::string(119, 'a') + " b";
  EXPECT_EQ(Open::from_wire(json::Value{{"atMs", 1}, {"by", blank_at_cut}})->by,
            std::string(119, 'a'));
}

TEST(AppLockWindows, CarryTheLockInTheirAddress) {
  EXPECT_EQ(window_page({.by = "Ada & Bob/é", .at_ms = 1'700'000'000'000}),
            "index.html?view=app-lock&by=Ada%20%26%20Bob%2F%C3%A9&at=1700000000000");
  EXPECT_EQ(window_page({.mins = 15, .at_ms = -3}), "index.html?view=app-lock&by=&at=-3&mins=15");
  EXPECT_EQ(window_label(12, 3), "app-lock-12-3");
}

TEST(AppLockInstruction, NamingNobodyTakesTheRulesMinutes) {
  server_says(Open{.at_ms = 5}, true, 15, 100);
  EXPECT_EQ(state().server->instruction, (Open{.mins = 15, .at_ms = 5}));
  EXPECT_TRUE(state().server->lock_mode_app);
  server_says(Open{.by = "Ada", .mins = 3, .at_ms = 5}, false, 15, 200);
  EXPECT_EQ(state().server->instruction, (Open{.by = "Ada", .at_ms = 5}));
  EXPECT_EQ(state().server->heard_steady_ms, 200);
  server_says(std::nullopt, false, 15, 300);
  EXPECT_EQ(state().server->instruction, std::nullopt);
}

class Overlay : public testing::Test, public test::TestApplication {
 protected:
  Overlay() {
    forget(app);
    register_commands(app.commands);
    app.manage(session);
    app.manage(queue.handle());
    app.manage(pipeline::shared_gate());
  }
  ~Overlay() override {
    forget(app);
    live::CONTROLLING = false;
  }

  void enrol() { ASSERT_TRUE(upload::store_device_credential(keychain, credential)); }

  void add_monitor(Monitor monitor) {
    shell.change([&](platform::FakeShell::State& state) { state.monitors.push_back(monitor); });
  }

  // Raised by the idle lock, with its event.
  void lock(LockEvent::Kind event = LockEvent::Kind::Locked) {
    ASSERT_TRUE(show_telling(app, {.mins = 10, .at_ms = 42}, LockEvent{event}));
  }

  std::vector<std::string> lock_windows() { return shell.windows_with_prefix(kWindowPrefix); }

  std::string code(std::string_view code, std::string window = "app-lock-1-0") {
    const auto answer =
        invoke("lock_unlock_code", json::write(json::Value{{"code", code}}), std::move(window));
    return answer ? json::write(*answer) : "refused: " + answer.error();
  }

  testserver::Organisation org{clock};
  upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  test::ScopedEnv base{"VEMLAR_API_URL", org.server.url()};
  test::TestQueue queue{clock};
  session::SharedSession session;
};

const Monitor kWide = {.bounds = {{1280, 0}, {3840, 2160}},
                       .work_area = {{1280, 0}, {3840, 2100}},
                       .scale_factor = 2};

TEST_F(Overlay, CoversEveryMonitorWithAWindowThatCannotBeSetAside) {
  add_monitor(kWide);
  lock();
  const uint32_t generation = state().generation;
  const std::string first = window_label(generation, 0);
  const std::string second = window_label(generation, 1);
  ASSERT_THAT(lock_windows(), ElementsAre(first, second));
  EXPECT_TRUE(UP);

  const platform::FakeShell::State seen = shell.state();
  for (const std::string& label : {first, second}) {
    SCOPED_TRACE(label);
    const platform::FakeShell::Window& window = seen.windows.at(label);
    EXPECT_EQ(window.spec.page, "index.html?view=app-lock&by=&at=42&mins=10");
    EXPECT_EQ(window.spec.title, kTitle);
    EXPECT_FALSE(window.spec.visible);  // Until it is in place.
    EXPECT_FALSE(window.spec.resizable || window.spec.minimisable || window.spec.maximizable ||
                 window.spec.closable || window.spec.decorated || window.spec.remembered);
    EXPECT_TRUE(window.spec.sticky && window.spec.fills_monitor && window.always_on_top &&
                window.visible);
  }
  EXPECT_TRUE(seen.windows.at(first).spec.focused);
  EXPECT_FALSE(seen.windows.at(second).spec.focused);
  EXPECT_EQ(seen.focused, first);
  EXPECT_EQ(seen.windows.at(second).position, (platform::Point{1280, 0}));
  EXPECT_EQ(seen.windows.at(second).size, (platform::Size{1920, 1080}));  // Logical points.
  EXPECT_THAT(state().queued, ElementsAre(LockEvent{LockEvent::Kind::Locked}));

  // A second raise changes nothing and tells the server nothing more.
  EXPECT_TRUE(show_telling(app, {.by = "Bob", .at_ms = 7}, LockEvent{LockEvent::Kind::Locked}));
  EXPECT_EQ(state().generation, generation);
  EXPECT_EQ(state().shown->at_ms, 42);
  EXPECT_EQ(state().queued.size(), 1u);
  // Nor does the desktop close one.
  shell.set_events(runtime::shell_events(app));
  shell.close(first);
  EXPECT_THAT(lock_windows(), ElementsAre(first, second));
}

TEST_F(Overlay, IsNotRaisedWhenNoWindowCanBeMade) {
  shell.change([](platform::FakeShell::State& state) { state.create_error = "no display"; });
  const uint32_t before = state().generation;
  EXPECT_FALSE(show_telling(app, {.at_ms = 1}, LockEvent{LockEvent::Kind::Locked}));
  EXPECT_FALSE(UP);
  EXPECT_EQ(state().shown, std::nullopt);
  EXPECT_THAT(state().queued, IsEmpty());
  EXPECT_EQ(state().generation, before + 1);
}

TEST_F(Overlay, TheKeeperPutsWindowsBackAndRebuildsThemForANewMonitor) {
  ASSERT_TRUE(show_telling(app, {.at_ms = 1}, std::nullopt));
  const uint32_t generation = state().generation;
  const std::string label = window_label(generation, 0);
  shell.change([&](platform::FakeShell::State& state) {
    state.windows.at(label).minimised = true;
    state.windows.at(label).position = {300, 200};
    state.windows.at(label).always_on_top = false;
    state.focused = "main";
  });
  tick(app);
  platform::FakeShell::Window window = shell.state().windows.at(label);
  EXPECT_FALSE(window.minimised);
  EXPECT_EQ(window.position, (platform::Point{0, 0}));
  EXPECT_TRUE(window.always_on_top);
  EXPECT_EQ(shell.state().focused, label);

  add_monitor(kWide);
  tick(app);
  EXPECT_THAT(lock_windows(),
              ElementsAre(window_label(generation + 1, 0), window_label(generation + 1, 1)));
  EXPECT_EQ(state().generation, generation + 1);

  // A window of the current generation too many is as wrong as one too few.
  ASSERT_TRUE(shell.create_window({.label = window_label(generation + 1, 2)}));
  tick(app);
  EXPECT_THAT(lock_windows(),
              ElementsAre(window_label(generation + 2, 0), window_label(generation + 2, 1)));
}

TEST_F(Overlay, ComesDownOnlyForAnAnswerWithoutInstructionHeardAfterItsLastChange) {
  // No credential: the queued event of one case never leaves.
  const struct {
    const char* name;
    std::optional<int64_t> heard_after_ms;  // After the raise; nothing for never heard.
    bool instruction;
    bool event_queued;
    bool stays_up;
  } kCases[] = {
      {"before the first answer", std::nullopt, false, false, true},
      {"an answer heard before the raise", -1, false, false, true},
      {"an answer heard with it", 0, false, false, true},
      {"an answer heard after it", 1, false, false, false},
      {"an answer that asks for the lock", 1, true, false, true},
      {"an event not yet sent", 1, false, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    forget(app);
    const int64_t raised_ms = clock.steady_ms();
    ASSERT_TRUE(show_telling(app, {.at_ms = 1},
                             c.event_queued ? std::optional(LockEvent{LockEvent::Kind::ClockedOut})
                                            : std::nullopt));
    if (c.heard_after_ms) {
      server_says(c.instruction ? std::optional(Open{.at_ms = 1}) : std::nullopt, true, 5,
                  raised_ms + *c.heard_after_ms);
    }
    clock.advance(1500ms);
    tick(app);
    EXPECT_EQ(UP, c.stays_up);
    EXPECT_EQ(lock_windows().size(), c.stays_up ? 1u : 0u);
  }
  // An instruction never raises the overlay by itself.
  forget(app);
  server_says(Open{.at_ms = 1}, true, 5, clock.steady_ms());
  tick(app);
  EXPECT_FALSE(UP);
}

TEST_F(Overlay, SendsItsEventsInTurnAndTriesAgainThirtySecondsAfterAFailure) {
  enrol();
  org.server.script("/v1/lock", {.status = 500});
  lock();
  const int64_t raised_ms = clock.steady_ms();
  server_says(std::nullopt, false, std::nullopt, raised_ms + 1);
  tick(app);
  ASSERT_TRUE(test::eventually([&] { return org.server.requests("/v1/lock").size() == 1; }));
  ASSERT_TRUE(test::eventually([&] { return !sending(); }));
  EXPECT_EQ(state().queued.size(), 1u);
  EXPECT_EQ(state().last_change_steady_ms, raised_ms);

  clock.advance(29'999ms);
  tick(app);
  EXPECT_EQ(state().last_send_try_steady_ms, raised_ms);
  EXPECT_TRUE(UP);  // Still queued, so the answer cannot lift it.

  clock.advance(1ms);
  tick(app);
  ASSERT_TRUE(test::eventually([&] { return state().queued.empty() && !sending(); }));
  EXPECT_THAT(org.app_lock.events(), ElementsAre(kLockedBody));
  // Accepting the event was a change after the answer, which therefore no longer lifts the lock.
  EXPECT_EQ(state().last_change_steady_ms, raised_ms + 30'000);
  tick(app);
  EXPECT_TRUE(UP);
  server_says(std::nullopt, false, std::nullopt, clock.steady_ms() + 1);
  tick(app);
  EXPECT_FALSE(UP);
}

TEST_F(Overlay, AnUnlockCodeIsCheckedOnlyWhenItCanBeRight) {
  enrol();
  EXPECT_EQ(code("012345", "main"), "refused: Not from the lock screen.");
  EXPECT_EQ(code("012345", "app-lock"), "refused: Not from the lock screen.");
  EXPECT_EQ(code("123456"), R"("unlocked")");  // Nothing is locked.
  ASSERT_TRUE(show_telling(app, {.at_ms = 1}, std::nullopt));
  for (const char* wrong : {"12345", "1234567", "12345a", "", "１２３４５６"}) {
    EXPECT_EQ(code(wrong), R"("wrong")") << wrong;
  }
  EXPECT_THAT(org.server.requests("/v1/lock"), IsEmpty());
  EXPECT_TRUE(UP);
  EXPECT_EQ(invoke("lock_unlock_code", R"({"code":12345})", "app-lock-1-0").error(),
            "invalid arguments for lock_unlock_code: wrong type: code");
}

TEST_F(Overlay, TheServerJudgesACodeAfterHearingWhatCameBefore) {
  enrol();
  lock();
  EXPECT_EQ(code("111111"), R"("wrong")");
  EXPECT_THAT(org.app_lock.events(),
              ElementsAre(kLockedBody, R"({"apiVersion":"v1","code":"111111","event":"code"})"));
  org.server.script("/v1/lock", {.status = 403});
  EXPECT_EQ(code("012345"), R"("wrong")");
  EXPECT_TRUE(UP);

  EXPECT_EQ(code(" 012345\n"), R"("unlocked")");
  EXPECT_FALSE(UP);
  EXPECT_THAT(lock_windows(), IsEmpty());
  EXPECT_EQ(org.app_lock.events().back(), R"({"apiVersion":"v1","code":"012345","event":"code"})");
}

TEST_F(Overlay, ACodeThatCannotReachTheServerLeavesTheLockUp) {
  enrol();
  lock(LockEvent::Kind::ClockedOut);
  // The queued event fails first, so the code is never sent.
  org.server.script("/v1/lock", {.status = 500});
  EXPECT_EQ(code("012345"), R"("unreachable")");
  EXPECT_THAT(org.app_lock.events(), IsEmpty());
  EXPECT_EQ(state().queued.size(), 1u);

  org.server.refuse_connections();
  EXPECT_EQ(code("012345"), R"("unreachable")");
  EXPECT_TRUE(UP);

  ASSERT_TRUE(upload::forget_device_credential(keychain));
  EXPECT_EQ(code("012345"), R"("unreachable")");
}

TEST_F(Overlay, ClockingOutFromTheLockScreenLiftsItAndTellsTheServer) {
  enrol();
  session.set({.since_ms = clock.wall_ms() - 60'000, .clocked_in = true});
  lock();
  EXPECT_EQ(invoke("lock_clock_out", "{}", "main").error(), "Not from the lock screen.");
  EXPECT_TRUE(session.get().clocked_in);

  live::CONTROLLING = true;
  EXPECT_EQ(invoke("lock_clock_out", "{}", "app-lock-0-0").error(), commands::kControlled);
  EXPECT_TRUE(UP);
  live::CONTROLLING = false;

  EXPECT_EQ(invoke("lock_clock_out", "{}", "app-lock-0-0"), json::Value());
  EXPECT_FALSE(session.get().clocked_in);
  EXPECT_FALSE(UP);
  EXPECT_THAT(lock_windows(), IsEmpty());
  // The lifted lock's own event is no longer true.
  EXPECT_THAT(state().queued, ElementsAre(LockEvent{LockEvent::Kind::ClockedOut}));
  tick(app);
  ASSERT_TRUE(test::eventually([&] { return state().queued.empty() && !sending(); }));
  EXPECT_THAT(org.app_lock.events(), ElementsAre(kClockedOutBody));
}

TEST_F(Overlay, TheServersUnlockCommandLiftsIt) {
  lock();
  const lock::Command unlock{.id = "u", .kind = "app_unlock"};
  EXPECT_EQ(lock::act(app, unlock, session, lock::shared_state()), "unlocked");
  EXPECT_FALSE(UP);
  EXPECT_THAT(lock_windows(), IsEmpty());
  EXPECT_THAT(state().queued, IsEmpty());
}

TEST_F(Overlay, SigningOutForgetsTheLockAndWhatTheServerSaid) {
  enrol();
  reminders::manage_states(app);
  lock(LockEvent::Kind::ClockedOut);
  server_says(Open{.at_ms = 1}, true, 5, clock.steady_ms());
  app.async.block_on(runtime::sign_out_locally(app, credential, runtime::SignOutReason::Self));
  EXPECT_FALSE(UP);
  EXPECT_THAT(lock_windows(), IsEmpty());
  EXPECT_THAT(state().queued, IsEmpty());
  EXPECT_EQ(state().server, std::nullopt);
}

}  // namespace
}  // namespace vemlar::applock
