#include "commands/clocking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/commands.h"
#include "core/files.h"
#include "model/clockzone.h"
#include "model/consent.h"
#include "model/live.h"
#include "queue/test_queue.h"
#include "testing/test_application.h"

namespace vemlar::commands {
namespace {

using namespace std::chrono_literals;
using platform::FakeNotifier;
using session::SessionState;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int64_t kNow = core::ManualClock::kDefaultWallMs;

// As an answer reads once it has been through json::Value, which sorts the keys.
std::string sorted(std::string_view json_text) {
  return json::write(json::parse(json_text).value());
}

constexpr std::string_view kClockedOut =
    R"({"clockedIn":false,"paused":false,"pausedSinceMs":null,"sinceMs":null,"ceilingMs":43200000})";

class Clocking : public testing::Test, public test::TestApplication {
 protected:
  Clocking() {
    register_commands(app.commands);
    app.manage(session);
    app.manage(queue.handle());
    app.manage(gate);
  }
  ~Clocking() override {
    live::CONTROLLING = false;
    pipeline::LAST_ANSWER_MS = 0;
    clockzone::OFFSET_MINS = clockzone::kUnknownOffset;
  }

  SessionState punch(bool clock_in, ClockMode mode = ClockMode::ByPerson,
                     std::optional<int64_t> only_if_since = std::nullopt) {
    return app.async.block_on(clock_to(only_if_since, app, kNow, clock_in, mode));
  }

  std::string answer(const std::string& command) {
    const auto reply = invoke(command);
    return reply ? json::write(*reply) : "refused: " + reply.error();
  }

  // Kind and payload of every queued row.
  std::vector<std::pair<std::string, std::string>> rows() const {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& row : queue.rows()) seen.emplace_back(row.kind, row.payload);
    return seen;
  }

  std::vector<std::string> events() const {
    std::vector<std::string> seen;
    for (const auto& event : shell.state().emitted) {
      seen.push_back(event.name + " " + json::write(event.payload));
    }
    return seen;
  }

  std::string saved() const { return core::read_file(data_dir / "session.json").value_or(""); }

  void start_as(const SessionState& state) {
    session.set(state);
    core::discard_file(data_dir / "session.json");
  }

  test::TestQueue queue{clock};
  session::SharedSession session;
  pipeline::SharedGate gate;
};

TEST_F(Clocking, APunchChangesTheSessionAtMostOnceAndSaysSoOnce) {
  const SessionState out{};
  const SessionState in{.since_ms = 5, .clocked_in = true};
  const SessionState on_break{.since_ms = 5, .paused_since_ms = 6, .clocked_in = true};
  const SessionState stray{.paused_since_ms = 6};
  const SessionState now_in{.since_ms = kNow, .clocked_in = true};
  const struct {
    const char* name;
    SessionState before;
    bool clock_in;
    std::optional<int64_t> only_if_since;
    SessionState after;
    const char* row;  // Nothing when the session did not change.
  } kCases[] = {
      {"in", out, true, {}, now_in, "session_clock_in"},
      {"in again", in, true, {}, in, nullptr},
      {"in keeps a stray break", stray, true, {}, {kNow, 6, true}, "session_clock_in"},
      {"out", in, false, {}, out, "session_clock_out"},
      {"out of a break", on_break, false, {}, out, "session_clock_out"},
      {"out again clears stray times", stray, false, {}, out, nullptr},
      {"out of that session", in, false, 5, out, "session_clock_out"},
      {"out of another session", in, false, 4, in, nullptr},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    start_as(each.before);
    const size_t rows_before = queue.rows().size();
    const size_t events_before = shell.state().emitted.size();
    tray.icon.tooltip = "Vemlar — Vemlar · clocked in · 0:04 Min";

    EXPECT_EQ(punch(each.clock_in, ClockMode::ByPerson, each.only_if_since), each.after);
    EXPECT_EQ(session.get(), each.after);
    EXPECT_EQ(session::persist::load(data_dir.path()), each.after.clocked_in ? each.after : out);
    EXPECT_NE(saved(), "");  // Saved whether or not it changed.
    EXPECT_EQ(queue.rows().size(), rows_before + (each.row ? 1 : 0));
    EXPECT_EQ(shell.state().emitted.size(), events_before + (each.row ? 1 : 0));
    // The tooltip follows the change even with no clock shown to refine it.
    EXPECT_EQ(tray.icon.tooltip, !each.row ? "Vemlar — Vemlar · clocked in · 0:04 Min"
                                 : each.after.clocked_in ? "Vemlar — Vemlar · clocked in"
                                                         : "Vemlar — Vemlar · clocked out");
    if (each.row) {
      EXPECT_EQ(queue.rows().back().kind, each.row);
      EXPECT_EQ(queue.rows().back().created_at, kNow);
    }
  }
}

TEST_F(Clocking, TheModeDecidesThePayloadTheCauseAndTheNotification) {
  clockzone::OFFSET_MINS = 60;
  punch(true, ClockMode::Auto);
  punch(true, ClockMode::Auto);
  punch(false, ClockMode::AfterShift);
  punch(true);
  punch(false, ClockMode::Auto);

  EXPECT_THAT(rows(),
              ElementsAre(std::pair("session_clock_in", R"({"auto":true})"),
                          std::pair("session_clock_out", R"({"auto":true,"afterShift":true})"),
                          std::pair("session_clock_in", "{}"),
                          std::pair("session_clock_out", R"({"auto":true})")));
  const std::string in = R"({"ceilingMs":43200000,"clockedIn":true,"paused":false,)"
                         R"("pausedSinceMs":null,"sinceMs":1767225600000})";
  const std::string out = R"({"ceilingMs":43200000,"clockedIn":false,"paused":false,)"
                          R"("pausedSinceMs":null,"sinceMs":null})";
  EXPECT_THAT(events(), ElementsAre(R"(vemlar://session {"cause":"auto","session":)" + in + "}",
                                    R"(vemlar://session {"cause":"auto","session":)" + out + "}",
                                    R"(vemlar://session {"cause":"manual","session":)" + in + "}",
                                    R"(vemlar://session {"cause":"auto","session":)" + out + "}"));
  EXPECT_THAT(notifier.shown(),
              ElementsAre(FakeNotifier::Shown{"Clocked in", "Started automatically at 01:00 AM"},
                          FakeNotifier::Shown{"Clocked out",
                                              "Last used, so ended automatically at 01:00 AM"}));
}

TEST_F(Clocking, AClockInWaitsForAnUnreadNoticeThatTheServerJustSent) {
  const struct {
    const char* name;
    std::optional<std::string> unread;
    int64_t answered_ago_ms;  // 0: never answered.
    bool notice_first;
  } kCases[] = {
      {"answered 15 minutes ago", "v2", 900'000, true}, {"a moment longer", "v2", 900'001, false},
      {"answered later than now", "v2", -5'000, true},  {"never answered", "v2", 0, false},
      {"nothing unread", std::nullopt, 1, false},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    start_as({});
    shell.destroy("notice");
    gate.update([&](consent::ConsentGate& value) { value.notice_unread = each.unread; });
    pipeline::LAST_ANSWER_MS = each.answered_ago_ms == 0 ? 0 : kNow - each.answered_ago_ms;

    EXPECT_EQ(answer("clock_in").contains(R"("clockedIn":true)"), !each.notice_first);
    EXPECT_EQ(shell.has_window("notice"), each.notice_first);
    EXPECT_EQ(session.get().clocked_in, !each.notice_first);
  }
  // Clocking out never waits.
  pipeline::LAST_ANSWER_MS = kNow;
  EXPECT_EQ(answer("clock_out"), sorted(R"({"clockedIn":false,"paused":false,"pausedSinceMs":null,)"
                                        R"("sinceMs":null,"ceilingMs":43200000})"));
}

TEST_F(Clocking, PunchesAtOnceMakeOneRowAndOneEvent) {
  std::vector<std::future<runtime::CommandResult<json::Value>>> answers;
  for (int i = 0; i < 20; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return invoke("clock_in"); }));
  }
  for (auto& each : answers) EXPECT_EQ(each.get().value().at("sinceMs"), kNow);
  EXPECT_THAT(rows(), ElementsAre(std::pair("session_clock_in", "{}")));
  EXPECT_EQ(shell.state().emitted.size(), 1u);
}

TEST_F(Clocking, APunchWaitsForRoomInABusyQueue) {
  // The queue's thread is held up, and its channel filled behind it.
  std::promise<void> release;
  auto held = release.get_future().share();
  ASSERT_TRUE(app.async.block_on(queue->send([held](auto&) { held.wait(); })));
  for (size_t i = 0; i < queue::actor::kChannelCapacity; ++i) {
    ASSERT_TRUE(app.async.block_on(queue->send([](auto&) {})));
  }
  auto answered = std::async(std::launch::async, [this] { return invoke("clock_in"); });
  ASSERT_EQ(answered.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(answered.get());
  EXPECT_THAT(rows(), ElementsAre(std::pair("session_clock_in", "{}")));
}

TEST_F(Clocking, ARowThatCannotBeQueuedLeavesThePunchStanding) {
  ASSERT_TRUE(app.async.block_on(queue->shutdown()));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(punch(true).clocked_in);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vemlar-agent: attendance event session_clock_in was not recorded: "
            "queue actor is not running\n");
  EXPECT_EQ(shell.state().emitted.size(), 1u);
  EXPECT_TRUE(session::persist::load(data_dir.path()).clocked_in);
}

TEST_F(Clocking, PauseChangesNothingAndResumeEndsABreakQuietly) {
  const SessionState on_break{.since_ms = 5, .paused_since_ms = 6, .clocked_in = true};
  start_as(on_break);
  EXPECT_EQ(answer("pause"), sorted(R"({"clockedIn":true,"paused":true,"pausedSinceMs":6,)"
                                    R"("sinceMs":5,"ceilingMs":43200000})"));
  EXPECT_EQ(saved(), "");

  EXPECT_EQ(answer("resume"), sorted(R"({"clockedIn":true,"paused":false,"pausedSinceMs":null,)"
                                     R"("sinceMs":5,"ceilingMs":43200000})"));
  EXPECT_THAT(rows(), ElementsAre(std::pair("session_resumed", "{}")));
  EXPECT_THAT(events(), IsEmpty());

  // A break start without a clock-in is no break: cleared, with no row.
  start_as({.paused_since_ms = 6});
  EXPECT_EQ(answer("resume"), sorted(kClockedOut));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_NE(saved(), "");
}

TEST_F(Clocking, ABreakLeftOpenIsEndedAtStartUp) {
  start_as({.since_ms = 5, .paused_since_ms = 6, .clocked_in = true});
  breaks::end_left_open(app);
  ASSERT_TRUE(test::eventually([&] { return !events().empty(); }));
  EXPECT_THAT(rows(), ElementsAre(std::pair("session_resumed", "{}")));
  EXPECT_THAT(events(), ElementsAre(R"(vemlar://session {"cause":"manual","session":)"
                                    R"({"ceilingMs":43200000,"clockedIn":true,"paused":false,)"
                                    R"("pausedSinceMs":null,"sinceMs":5}})"));
  EXPECT_EQ(session::persist::field(saved(), "paused_since_ms"), std::nullopt);

  start_as({.paused_since_ms = 6});
  breaks::end_left_open(app);
  EXPECT_EQ(session.get(), (SessionState{.paused_since_ms = 6}));
}

TEST_F(Clocking, WhileSomebodyControlsTheComputerPunchesChangeNothing) {
  live::CONTROLLING = true;
  for (const char* command : {"clock_in", "resume", "pause"}) {
    EXPECT_EQ(answer(command), sorted(kClockedOut)) << command;
  }
  EXPECT_EQ(saved(), "");
  EXPECT_THAT(rows(), IsEmpty());
}

TEST(ClockingDormant, WithoutASessionEveryCommandAnswersClockedOut) {
  test::TestApplication dormant;
  register_commands(dormant.app.commands);
  for (const char* command : {"clock_in", "clock_out", "resume", "session_state"}) {
    EXPECT_EQ(json::write(dormant.invoke(command).value()), sorted(kClockedOut)) << command;
  }
  EXPECT_FALSE(exists(dormant.data_dir / "session.json"));
}

}  // namespace
}  // namespace vemlar::commands
