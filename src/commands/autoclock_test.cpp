#include "commands/autoclock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "commands/aftershift.h"
#include "commands/away.h"
#include "commands/clocking.h"
#include "commands/commands.h"
#include "core/files.h"
#include "model/live.h"
#include "model/update.h"
#include "queue/test_queue.h"
#include "testing/test_application.h"

namespace vemlar::autoclock {
namespace {

using namespace std::chrono_literals;
using commands::ClockMode;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int64_t kNow = core::ManualClock::kDefaultWallMs;
constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 60 * kMin;

std::string said(const runtime::CommandResult<json::Value>& answer) {
  return answer ? json::write(*answer) : "refused: " + answer.error();
}

TEST(AutoClockSetting, TheServersAttendanceReadsWithinItsLimits) {
  using Ends = std::array<int64_t, 6>;
  const struct {
    const char* wire;
    Setting expected;
  } kCases[] = {
      {"null", {}},
      {"[]", {}},
      {R"({"autoClock":true})", {.on = true}},
      {R"({"autoClock":"yes","awayMins":5})", {.away_mins = 15}},
      {R"({"awayMins":999})", {.away_mins = 240}},
      {R"({"awayMins":-3})", {.away_mins = 15}},
      {R"({"awayMins":30.5})", {}},
      {R"({"awayMins":"30"})", {}},
      {R"({"awayMins":9223372036854775808})", {}},
      {R"({"afterShiftMins":30})", {.after_shift = AfterShift{30, {}}}},
      {R"({"afterShiftMins":30.5,"shiftEnds":[1]})", {}},
      {R"({"afterShiftMins":"30","shiftEnds":[1]})", {}},
      {R"({"afterShiftMins":null,"shiftEnds":[1]})", {}},
      {R"({"afterShiftMins":10,"shiftEnds":[1,2,3,4,5,6,7,8]})",
       {.after_shift = AfterShift{15, Ends{1, 2, 3, 4, 5, 6}}}},
      {R"({"afterShiftMins":300,"shiftEnds":[1,2]})",
       {.after_shift = AfterShift{240, Ends{1, 2, 0, 0, 0, 0}}}},
      {R"({"afterShiftMins":60,"shiftEnds":[1.5,"2",null,-4]})",
       {.after_shift = AfterShift{60, Ends{0, 0, 0, -4, 0, 0}}}},
      {R"({"afterShiftMins":60,"shiftEnds":{"0":1}})", {.after_shift = AfterShift{60, {}}}},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.wire);
    const json::Value wire = json::parse(each.wire).value();
    EXPECT_EQ(Setting::from_wire(wire.is_null() ? std::nullopt : std::optional(wire)),
              each.expected);
  }
}

TEST(AutoClockMemory, TheFileHoldsExactlyThisAndAnythingElseGivesTheDefaults) {
  const test::TempDir dir;
  const Memory memory{
      .setting = {.on = true, .away_mins = 45, .after_shift = AfterShift{20, {5, 0, 0, 0, 0, 9}}},
      .last_active_ms = 1234,
      .still_ms = 5};
  save(dir.path(), memory);
  EXPECT_EQ(core::read_file(dir.path() / "autoclock.json").value(),
            R"({"setting":{"on":true,"awayMins":45,"afterShift":{"mins":20,"ends":[5,0,0,0,0,9]}},)"
            R"("lastActiveMs":1234,"told":false,"stillMs":5})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "autoclock.json.tmp"));
  EXPECT_EQ(load(dir.path()), memory);
  EXPECT_EQ(write_memory({}), R"({"setting":{"on":false,"awayMins":60,"afterShift":null},)"
                              R"("lastActiveMs":null,"told":false,"stillMs":null})");

  EXPECT_EQ(
      read_memory(R"({"setting":{"awayMins":5,"afterShift":{"mins":999,"ends":[1,2,3,4,5,6]}}})"),
      (Memory{.setting = {.away_mins = 15, .after_shift = AfterShift{240, {1, 2, 3, 4, 5, 6}}}}));
  EXPECT_EQ(read_memory(R"({"told":true,"other":1})"), Memory{.told = true});
  for (const char* corrupt : {"", "{", "[]x", R"({"told":1})",
                              R"({"setting":{"afterShift":{"mins":20,"ends":[1,2,3,4,5]}}})",
                              R"({"setting":{"afterShift":{"ends":[1,2,3,4,5,6]}}})"}) {
    SCOPED_TRACE(corrupt);
    EXPECT_EQ(read_memory(corrupt), Memory{});
  }
  EXPECT_EQ(load(dir.path() / "nowhere"), Memory{});
}

// A clocked-in person at kNow unless a case says otherwise: on, away after 60 minutes, active.
Facts facts() {
  return {
      .idle_ms = 0, .setting = {.on = true}, .session = {}, .now_ms = kNow, .server_fresh = true};
}

session::SessionState clocked_in(int64_t since_ms, bool paused = false) {
  return {.since_ms = since_ms,
          .paused_since_ms = paused ? std::optional(since_ms) : std::nullopt,
          .clocked_in = true};
}

std::string outcome(const Decision& decision) {
  std::string text = "none";
  if (decision.clock_in) text = "in";
  if (const auto& out = decision.clock_out) {
    text = fmt::format("out {} at now{:+}min since now{:+}min",
                       out->mode == ClockMode::Auto ? "auto" : "after-shift",
                       (out->at_ms - kNow) / kMin, (out->since_ms - kNow) / kMin);
  }
  if (decision.ask_for_ms)
    text = fmt::format("ask now{:+}min", (*decision.ask_for_ms - kNow) / kMin);
  if (decision.own_clock_out) text += ", own";
  return text;
}

TEST(AutoClockDecision, EachSituationHasItsOutcome) {
  // Shift from S = now - 8h30: ends S - 1h and S + 8h, so the end is 30 minutes past.
  const int64_t since = kNow - 8 * kHour - 30 * kMin;
  const Setting after_shift{.after_shift = AfterShift{30, {since - kHour, since + 8 * kHour}}};
  const Setting both{.on = true, .after_shift = after_shift.after_shift};
  const struct {
    const char* name;
    std::function<void(Facts&)> change;
    const char* expected;
  } kCases[] = {
      {"off and no rule", [](Facts& f) { f.setting = {}; }, "none"},
      {"active", [](Facts&) {}, "in"},
      {"idle 2,999 ms", [](Facts& f) { f.idle_ms = 2'999; }, "in"},
      {"idle 3,000 ms", [](Facts& f) { f.idle_ms = 3'000; }, "none"},
      {"idle unreadable", [](Facts& f) { f.idle_ms.reset(); }, "none"},
      {"gap tick", [](Facts& f) { f.gap = true; }, "none"},
      {"server not fresh", [](Facts& f) { f.server_fresh = false; }, "none"},
      {"update required", [](Facts& f) { f.update_required = true; }, "none"},
      {"capture blocked", [](Facts& f) { f.capture_blocked = true; }, "none"},
      {"own clock-out, still around",
       [](Facts& f) {
         f.own_clock_out = true;
         f.last_active_ms = kNow - 59 * kMin;
       },
       "none, own"},
      {"own clock-out, then an hour away",
       [](Facts& f) {
         f.own_clock_out = true;
         f.last_active_ms = kNow - 60 * kMin;
         f.idle_ms = 60 * kMin;
       },
       "none"},
      {"rule only, not clocked in",
       [&](Facts& f) {
         f.setting = after_shift;
         f.own_clock_out = true;
       },
       "none, own"},
      {"away 59:59.999",
       [](Facts& f) {
         f.session = clocked_in(kNow - 3 * kHour);
         f.idle_ms = 60 * kMin - 1;
       },
       "none"},
      {"away an hour",
       [](Facts& f) {
         f.session = clocked_in(kNow - 3 * kHour);
         f.own_clock_out = true;
         f.idle_ms = 60 * kMin;
       },
       "out auto at now-60min since now-180min"},
      {"away since before the clock-in",
       [](Facts& f) {
         f.session = clocked_in(kNow - 70 * kMin);
         f.last_active_ms = kNow - 90 * kMin;
         f.idle_ms = 90 * kMin;
       },
       "out auto at now-70min since now-70min"},
      {"asleep for two hours",
       [](Facts& f) {
         f.session = clocked_in(kNow - 3 * kHour);
         f.gap = true;
         f.idle_ms.reset();
         f.last_active_ms = kNow - 2 * kHour;
       },
       "out auto at now-120min since now-180min"},
      {"paused, away 119 minutes",
       [](Facts& f) {
         f.session = clocked_in(kNow - 3 * kHour, true);
         f.idle_ms = 119 * kMin;
       },
       "none"},
      {"paused, away 120 minutes",
       [](Facts& f) {
         f.session = clocked_in(kNow - 3 * kHour, true);
         f.idle_ms = 120 * kMin;
       },
       "out auto at now-120min since now-180min"},
      {"past the shift, active 10 s ago",
       [&](Facts& f) {
         f.setting = after_shift;
         f.session = clocked_in(since);
         f.idle_ms = 10'000;
       },
       "ask now-30min"},
      {"past the shift, away since its end",
       [&](Facts& f) {
         f.setting = after_shift;
         f.session = clocked_in(since);
         f.idle_ms = 30 * kMin;
       },
       "out after-shift at now-30min since now-510min"},
      {"past the shift, away for both rules",
       [&](Facts& f) {
         f.setting = both;
         f.session = clocked_in(since);
         f.idle_ms = 61 * kMin;
       },
       "out auto at now-61min since now-510min"},
      {"past the shift, marked still working",
       [&](Facts& f) {
         f.setting = after_shift;
         f.session = clocked_in(since);
         f.still_ms = since + 8 * kHour;
       },
       "none"},
      {"marked still working, away since the end",
       [&](Facts& f) {
         f.setting = after_shift;
         f.session = clocked_in(since);
         f.still_ms = since + 8 * kHour;
         f.idle_ms = 30 * kMin;
       },
       "out after-shift at now-30min since now-510min"},
      {"past the shift, gap tick",
       [&](Facts& f) {
         f.setting = after_shift;
         f.session = clocked_in(since);
         f.gap = true;
         f.last_active_ms = kNow - 10'000;
       },
       "none"},
      {"past the shift, paused and active",
       [&](Facts& f) {
         f.setting = after_shift;
         f.session = clocked_in(since, true);
       },
       "none"},
      {"not yet A minutes past the end",
       [&](Facts& f) {
         f.setting = after_shift;
         f.session = clocked_in(since);
         f.now_ms = kNow - 1;
       },
       "none"},
      {"no end after the clock-in",
       [&](Facts& f) {
         f.setting = {.after_shift = AfterShift{30, {}}};
         f.session = clocked_in(since);
         f.idle_ms = 5 * kHour;
       },
       "none"},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    Facts given = facts();
    each.change(given);
    EXPECT_EQ(outcome(decide(given)), each.expected);
  }

  // The last activity: measured, remembered (never in the future), or left as it was.
  Facts remembered = facts();
  remembered.idle_ms = 5'000;
  remembered.last_active_ms = kNow + kHour;
  EXPECT_EQ(decide(remembered).last_active_ms, kNow);
  remembered.gap = true;
  EXPECT_EQ(decide(remembered).last_active_ms, kNow);
  remembered.setting = {};
  EXPECT_EQ(decide(remembered).last_active_ms, kNow + kHour);
  Facts unreadable = facts();
  unreadable.idle_ms.reset();
  unreadable.last_active_ms = kNow - kHour;
  EXPECT_EQ(decide(unreadable).last_active_ms, kNow);
}

// The task on fakes: a manual clock, a scripted idle time and a real queue.
class AutoClockTask : public testing::Test, public test::TestApplication {
 protected:
  AutoClockTask() {
    commands::register_commands(app.commands);
    register_auto_clocking(app.commands);
    app.manage(session);
    app.manage(queue.handle());
    app.manage(heard_setting);
    app.manage(update);
    update.set({.checked_at_ms = kNow});
    away::PENDING.clear();
    aftershift::SHOWN.set(std::nullopt);
    LAST_AUTO_OUT_MS = 0;
  }
  ~AutoClockTask() override {
    away::PENDING.clear();
    aftershift::SHOWN.set(std::nullopt);
    live::CONTROLLING = false;
  }

  void open() { app.manage(AutoState::open(data_dir.path())); }
  void idle_for(core::Millis idle) { sensing.idle.reading = idle; }
  void tick() { app.async.block_on(autoclock::tick(app)); }
  void next_tick() {
    clock.advance(1s);
    tick();
  }

  [[nodiscard]] Memory memory() const { return load(data_dir.path()); }

  std::vector<std::string> rows() const {
    std::vector<std::string> seen;
    for (const auto& row : queue.rows()) {
      seen.push_back(fmt::format("{} {} {}", row.kind, row.payload, row.created_at - kNow));
    }
    return seen;
  }

  std::vector<std::string> events() const {
    std::vector<std::string> seen;
    for (const auto& event : shell.state().emitted) seen.push_back(event.name);
    return seen;
  }

  bool card_window() const { return shell.state().windows.contains("after-shift"); }

  session::SharedSession session = session::shared_session();
  test::TestQueue queue{clock};
  SharedSetting heard_setting = shared();
  update::SharedUpdate update;
};

TEST_F(AutoClockTask, TheServersSwitchClocksInOnActivityByTheSecondTick) {
  open();
  idle_for(400ms);
  tick();  // Nothing heard yet: the remembered setting is off.
  EXPECT_THAT(events(), IsEmpty());

  set(heard_setting, {.on = true, .away_mins = 30});
  shell.change([](auto& state) { state.windows.at("main").visible = false; });
  next_tick();
  EXPECT_THAT(events(), ElementsAre("vemlar://auto-clock", "vemlar://session"));
  EXPECT_TRUE(shell.state().windows.at("main").visible);
  EXPECT_TRUE(session::read_session(session).clocked_in);
  EXPECT_THAT(rows(), ElementsAre(R"(session_clock_in {"auto":true} 1000)"));
  ASSERT_EQ(notifier.shown().size(), 1U);
  EXPECT_EQ(notifier.shown()[0].title, "Clocked in");
  EXPECT_EQ(notifier.shown()[0].body, "Started automatically");  // No clock shown yet.
  EXPECT_EQ(memory().setting, (Setting{.on = true, .away_mins = 30}));
  EXPECT_EQ(said(invoke("auto_clock_view")),
            R"({"afterShiftMins":null,"awayMins":30,"last":{"atMs":)" +
                std::to_string(kNow + 1000) + R"(,"clockedIn":true},"notice":true,"on":true})");

  // The notice is acknowledged, except by a remote controller.
  live::CONTROLLING = true;
  EXPECT_EQ(said(invoke("auto_clock_ack")), "null");
  EXPECT_FALSE(memory().told);
  live::CONTROLLING = false;
  EXPECT_EQ(said(invoke("auto_clock_ack")), "null");
  EXPECT_TRUE(memory().told);
}

TEST_F(AutoClockTask, NothingClocksInBeforeTheServerHasAnsweredInThisRun) {
  save(data_dir.path(), {.setting = {.on = true}});
  open();
  idle_for(0ms);
  tick();
  next_tick();
  EXPECT_FALSE(session::read_session(session).clocked_in);
  set(heard_setting, {.on = true});
  update.set({.required = true, .checked_at_ms = kNow});
  next_tick();
  EXPECT_FALSE(session::read_session(session).clocked_in);
  update.set({.checked_at_ms = kNow + 3001 - 86'400'000});
  next_tick();
  EXPECT_TRUE(session::read_session(session).clocked_in);
}

TEST_F(AutoClockTask, ARestartLongAfterTheLastActivityClocksOutAtIt) {
  save(data_dir.path(), {.setting = {.on = true}, .last_active_ms = kNow - 2 * kHour});
  session.set(clocked_in(kNow - 3 * kHour));
  open();
  idle_for(0ms);  // The person is back; the first tick does not look.
  tick();
  EXPECT_FALSE(session::read_session(session).clocked_in);
  EXPECT_THAT(rows(), ElementsAre(R"(session_clock_out {"auto":true} -7200000)"));
  EXPECT_EQ(LAST_AUTO_OUT_MS, kNow - 2 * kHour);
  EXPECT_EQ(notifier.shown().at(0).title, "Clocked out");
  EXPECT_EQ(memory().last_active_ms, kNow - 2 * kHour);
}

TEST_F(AutoClockTask, ASleepEndsTheSessionAtTheLastActivityBeforeIt) {
  set(heard_setting, {.on = true});
  session.set(clocked_in(kNow - kHour));
  open();
  idle_for(0ms);
  tick();
  next_tick();
  clock.advance(2h);
  tick();
  EXPECT_FALSE(session::read_session(session).clocked_in);
  EXPECT_THAT(rows(), ElementsAre(R"(session_clock_out {"auto":true} 1000)"));

  // The person then clocks in and out themselves: clock-in waits for an hour's absence.
  app.async.block_on([&]() -> core::Task<> {
    std::ignore =
        co_await commands::clock_to(std::nullopt, app, clock.wall_ms(), true, ClockMode::ByPerson);
    std::ignore =
        co_await commands::clock_to(std::nullopt, app, clock.wall_ms(), false, ClockMode::ByPerson);
  }());
  next_tick();
  next_tick();
  EXPECT_FALSE(session::read_session(session).clocked_in);
  idle_for(61min);
  clock.advance(61min);
  tick();
  EXPECT_FALSE(session::read_session(session).clocked_in);
  idle_for(0ms);
  next_tick();
  EXPECT_TRUE(session::read_session(session).clocked_in);
}

TEST_F(AutoClockTask, AfterTheShiftTheCardAsksOrTellsAndStillIsRemembered) {
  const int64_t since = kNow - 8 * kHour - 30 * kMin;
  set(heard_setting, {.after_shift = AfterShift{15, {since + 8 * kHour}}});
  session.set(clocked_in(since));
  open();
  idle_for(10s);
  tick();
  EXPECT_FALSE(card_window());  // A gap tick asks nothing.
  next_tick();
  EXPECT_EQ(aftershift::shown(), (aftershift::Card{"ask", since + 8 * kHour}));
  const auto window = shell.state().windows.at("after-shift");
  EXPECT_EQ(window.spec.page, "index.html?view=after-shift");
  EXPECT_EQ(said(invoke("after_shift_view", "{}", "after-shift")),
            fmt::format(R"({{"atMs":{},"kind":"ask"}})", since + 8 * kHour));

  // Once the person says they still work, the card does not come back for that shift end.
  EXPECT_EQ(said(invoke("after_shift_answer", R"({"answer":"still"})", "after-shift")), "null");
  EXPECT_FALSE(card_window());
  EXPECT_EQ(memory().still_ms, since + 8 * kHour);
  next_tick();
  EXPECT_FALSE(card_window());

  // Still working, then away for the after-shift minutes: clocked out at the last activity.
  idle_for(16min);
  clock.advance(16min);
  tick();
  EXPECT_FALSE(session::read_session(session).clocked_in);
  EXPECT_THAT(rows(), ElementsAre(R"(session_clock_out {"auto":true,"afterShift":true} -8000)"));
  EXPECT_EQ(aftershift::shown(), (aftershift::Card{"told", kNow - 8000}));
  EXPECT_TRUE(card_window());

  // A "told" card outlives the rule; an "ask" card does not.
  set(heard_setting, {});
  next_tick();
  EXPECT_TRUE(card_window());
  aftershift::put(app, aftershift::Card{"ask", 1});
  next_tick();
  EXPECT_FALSE(card_window());
  EXPECT_EQ(aftershift::shown(), std::nullopt);
}

TEST_F(AutoClockTask, AnAwayCardKeepsTheAskCardBackAndOutClocksOutAsThePerson) {
  const int64_t since = kNow - 9 * kHour;
  set(heard_setting, {.after_shift = AfterShift{15, {since + 8 * kHour}}});
  session.set(clocked_in(since));
  open();
  idle_for(0ms);
  tick();
  away::PENDING.put({.start_ms = 1, .end_ms = 2});
  next_tick();
  EXPECT_FALSE(card_window());
  away::PENDING.clear();
  next_tick();
  ASSERT_TRUE(card_window());

  EXPECT_EQ(said(invoke("after_shift_answer", R"({"answer":"out"})", "after-shift")), "null");
  EXPECT_FALSE(session::read_session(session).clocked_in);
  EXPECT_THAT(rows(), ElementsAre(R"(session_clock_out {} 2000)"));
  EXPECT_FALSE(card_window());
}

class AfterShiftAnswers : public AutoClockTask {};

TEST_F(AfterShiftAnswers, EachAnswerDoesWhatItSays) {
  open();
  session.set(clocked_in(kNow - kHour));
  const auto put_card = [&](const char* kind) { aftershift::put(app, aftershift::Card{kind, 7}); };

  // "out" and "still" with a "told" card or none clock nobody out and mark nothing.
  put_card("told");
  EXPECT_EQ(said(invoke("after_shift_answer", R"({"answer":"out"})")), "null");
  EXPECT_FALSE(card_window());
  EXPECT_EQ(said(invoke("after_shift_answer", R"({"answer":"still"})")), "null");
  EXPECT_TRUE(session::read_session(session).clocked_in);
  EXPECT_EQ(memory().still_ms, std::nullopt);

  put_card("ask");
  EXPECT_EQ(said(invoke("after_shift_answer", R"({"answer":"later"})")),
            "refused: unknown answer later");
  EXPECT_TRUE(card_window());
  {
    const test::ScopedEnv base("VEMLAR_API_URL", "http://127.0.0.1:9");
    EXPECT_THAT(said(invoke("after_shift_answer", R"({"answer":"correct"})")),
                testing::StartsWith("refused: "));
    EXPECT_TRUE(card_window());
    EXPECT_THAT(shell.state().opened, IsEmpty());
  }
  const test::ScopedEnv base("VEMLAR_API_URL", "https://org.example/api/vemlar//");
  EXPECT_EQ(said(invoke("after_shift_answer", R"({"answer":"correct"})")), "null");
  EXPECT_THAT(shell.state().opened, ElementsAre("https://org.example/api/vemlar/attendance/"));
  EXPECT_FALSE(card_window());
  EXPECT_EQ(aftershift::shown(), std::nullopt);
}

TEST_F(AutoClockTask, TheTaskTicksEverySecondUntilStopped) {
  set(heard_setting, {.on = true});
  open();
  idle_for(0ms);
  std::atomic<bool> ended = false;
  app.async.spawn([](runtime::Application& app, std::atomic<bool>& ended) -> core::Task<> {
    auto ticking = run(app);
    co_await std::move(ticking);
    ended = true;
  }(app, ended));
  ASSERT_TRUE(clock.wait_for_alarms());
  EXPECT_FALSE(session::read_session(session).clocked_in);  // The first tick only looks.
  clock.advance(1s);
  EXPECT_TRUE(test::eventually([&] { return session::read_session(session).clocked_in; }));
  // The task must be over before the fixture's queue and session go.
  app.loop_stop.latch();
  ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
}

TEST_F(AutoClockTask, TheViewAndForgettingWithoutAndWithAState) {
  EXPECT_EQ(said(invoke("auto_clock_view")),
            R"({"afterShiftMins":null,"awayMins":60,"last":null,"notice":false,"on":false})");
  save(data_dir.path(), {.setting = {.on = true, .after_shift = AfterShift{30, {}}}, .told = true});
  open();
  EXPECT_EQ(said(invoke("auto_clock_view")),
            R"({"afterShiftMins":30,"awayMins":60,"last":null,"notice":false,"on":true})");
  set(heard_setting, {.on = true});
  forget(app);
  EXPECT_FALSE(std::filesystem::exists(data_dir.path() / "autoclock.json"));
  EXPECT_EQ(heard(heard_setting), std::nullopt);
  EXPECT_EQ(said(invoke("auto_clock_view")),
            R"({"afterShiftMins":null,"awayMins":60,"last":null,"notice":false,"on":false})");
}

TEST_F(AutoClockTask, ACleanExitKeepsTheLastActivityWhileARuleIsOn) {
  open();
  idle_for(5min);
  note_exit(app);
  EXPECT_FALSE(std::filesystem::exists(data_dir.path() / "autoclock.json"));
  set(heard_setting, {.on = true});
  tick();
  note_exit(app);
  EXPECT_EQ(memory().last_active_ms, kNow - 5 * kMin);
  sensing.idle.reading = core::fail(std::string("no display"));
  clock.advance(1h);
  note_exit(app);
  EXPECT_EQ(memory().last_active_ms, kNow - 5 * kMin);
}

}  // namespace
}  // namespace vemlar::autoclock
