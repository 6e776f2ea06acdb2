#include "server_commands/reminders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "commands/commands.h"
#include "model/clockzone.h"
#include "model/consent.h"
#include "model/live.h"
#include "queue/test_queue.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::reminders {
namespace {

using namespace std::chrono_literals;
using platform::FakeNotifier;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int64_t kNow = core::ManualClock::kDefaultWallMs;

json::Value command(std::string id, std::string kind, uint64_t age_secs = 0) {
  return {{"id", std::move(id)}, {"kind", std::move(kind)}, {"ageSecs", age_secs}};
}

json::Value with_commands(json::Value commands) { return {{"commands", std::move(commands)}}; }

class Poll : public testing::Test, public test::TestApplication {
 protected:
  Poll() {
    commands::register_commands(app.commands);
    app.manage(session);
    app.manage(queue.handle());
    app.manage(pipeline::shared_gate());
  }
  ~Poll() override {
    app.loop_stop.latch();
    if (started) {
      EXPECT_TRUE(test::eventually([&] { return ended.load(); }));
    }
    clockzone::OFFSET_MINS = clockzone::kUnknownOffset;
  }

  void clock_in_at(int64_t since_ms) { session.set({.since_ms = since_ms, .clocked_in = true}); }

  // Starts the task and gives how long it then waits.
  std::optional<core::Millis> start() {
    started = true;
    app.async.spawn(run(upload::DeviceClient::create(app.async, org.server.url(), credential).value()));
    return clock.wait_for_alarms();
  }
  core::Task<> run(upload::DeviceClient client) {
    co_await run_reminder_poll(app, std::move(client), commands);
    ended = true;
  }

  // Lets the next poll come and gives how long the task then waits.
  std::optional<core::Millis> next_poll(core::Millis after = kPollEvery) {
    clock.advance(after);
    return clock.wait_for_alarms();
  }

  std::vector<std::string> done() const { return org.reminders.done(device.id); }

  testserver::Organisation org{clock};
  testserver::Device device = org.devices.enrol();
  upload::DeviceCredential credential = test::credential_of(device);
  test::TestQueue queue{clock};
  session::SharedSession session;
  Commands commands{.session = session, .lock = lock::shared_state(), .poll_now = {}};
  bool started = false;
  std::atomic<bool> ended = false;
};

TEST_F(Poll, APhoneClockOutEndsTheSessionWhenThePhoneAskedAndIsReportedForEveryAnswer) {
  clock_in_at(kNow - 3'600'000);
  org.reminders.queue(device.id, with_commands({command("c-1", "clock_out", 30)}));
  org.reminders.queue(device.id, with_commands({command("c-1", "clock_out", 30)}));
  ASSERT_EQ(start(), kPollEvery);

  EXPECT_FALSE(session::read_session(session).clocked_in);
  const auto rows = queue.rows();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].created_at, kNow - 30'000);
  EXPECT_THAT(notifier.shown(),
              ElementsAre(FakeNotifier::Shown{"Clocked out by Tarvik",
                                              "You checked out on your phone"}));

  // Clocked in again since: the repeat runs nothing and gets the same word.
  clock_in_at(kNow + 1000);
  ASSERT_EQ(next_poll(), kPollEvery);
  ASSERT_EQ(next_poll(), kPollEvery);
  EXPECT_TRUE(session::read_session(session).clocked_in);
  EXPECT_EQ(queue.rows().size(), 1U);
  EXPECT_THAT(done(), ElementsAre("", "c-1.clocked_out", "c-1.clocked_out"));
}

TEST_F(Poll, ThePhonesTimeIsShownInTheWindowsZone) {
  clockzone::OFFSET_MINS = 60;
  clock.set_wall_ms(kNow + 23 * 3'600'000 + 30 * 60'000 + 30'000);  // 23:30:30 UTC
  clock_in_at(kNow);
  org.reminders.queue(device.id, with_commands({command("c", "clock_out", 30)}));
  start();
  EXPECT_THAT(notifier.shown(), ElementsAre(FakeNotifier::Shown{"Clocked out by Tarvik",
                                                                "At 12:30 AM, on your phone"}));
}

TEST(PhoneTime, IsTwelveHourWithTwoDigits) {
  constexpr int64_t kMinute = 60'000;
  struct Case {
    int64_t at_ms;
    int32_t offset;
    std::string_view body;
  };
  for (const Case& c : {Case{9 * 60 * kMinute + 5 * kMinute, 0, "At 09:05 AM, on your phone"},
                        Case{12 * 60 * kMinute + 30 * kMinute, 0, "At 12:30 PM, on your phone"},
                        Case{0, 0, "At 12:00 AM, on your phone"},
                        Case{30 * kMinute, -60, "At 11:30 PM, on your phone"},
                        Case{-kMinute / 2, 0, "At 11:59 PM, on your phone"},
                        Case{0, clockzone::kUnknownOffset, "You checked out on your phone"}}) {
    EXPECT_EQ(phoneout::body(c.at_ms, c.offset), c.body) << c.at_ms << " " << c.offset;
  }
}

// Each kind's words, in the order of its checks.
TEST_F(Poll, EveryKindGetsItsWord) {
  struct Case {
    std::string kind;
    uint64_t age_secs;
    std::optional<int64_t> since_ms;  // Clocked in since then.
    std::string_view word;
  };
  const std::vector<Case> cases = {
      {"clock_out", 601, std::nullopt, "too_old"},
      {"clock_out", 600, std::nullopt, "not_clocked_in"},
      {"clock_out", 600, kNow - 599'000, "newer_session"},
      {"clock_out", 600, kNow - 600'000, "clocked_out"},
      {"lock", 601, std::nullopt, "too_old"},
      {"lock", 600, std::nullopt, "not_clocked_in"},
      {"lock", 600, kNow, "unsupported"},
      {"app_lock", 0, kNow, "unsupported"},
      {"app_unlock", 9999, std::nullopt, "unlocked"},
      {"LOCK", 0, kNow, "unknown_command"},
      {"app_unlock ", 0, kNow, "unknown_command"},
      {"view_start", 0, kNow, "unknown_command"},
      {"control_start", 0, kNow, "unknown_command"},
  };
  for (const Case& c : cases) {
    session.set({.since_ms = c.since_ms, .clocked_in = c.since_ms.has_value()});
    const lock::Command command{.id = "x", .kind = c.kind, .age_secs = c.age_secs};
    const std::string_view word =
        c.kind == "clock_out"
            ? app.async.block_on(phoneout::clock_out(app, session, c.age_secs))
            : lock::act(app, command, session, commands.lock);
    EXPECT_EQ(word, c.word) << c.kind << " " << c.age_secs;
  }
}

TEST_F(Poll, ALockSoonAfterAnotherIsTooSoon) {
  clock_in_at(kNow);
  lock::note_lock(commands.lock, clock, false);
  const lock::Command lock{.id = "l", .kind = "lock"};
  clock.advance(299s);
  EXPECT_EQ(lock::act(app, lock, session, commands.lock), "too_soon");
  clock.advance(1s);
  EXPECT_EQ(lock::act(app, lock, session, commands.lock), "unsupported");
}

TEST_F(Poll, APhoneClockOutThatTheClockRefusesIsBusy) {
  clock_in_at(kNow);
  live::CONTROLLING = true;
  const std::string_view word = app.async.block_on(phoneout::clock_out(app, session, 0));
  live::CONTROLLING = false;
  EXPECT_EQ(word, "busy");
  EXPECT_TRUE(session::read_session(session).clocked_in);
  EXPECT_THAT(notifier.shown(), IsEmpty());
}

TEST_F(Poll, OnlyIdsThatNeedNoEncodingAreReported) {
  org.reminders.queue(device.id, with_commands({command("a-1", "x"), command("a.b", "x"),
                                                command("a b", "x"), command("", "x"),
                                                command("Z9", "x"), command("a-1", "lock")}));
  start();
  next_poll();
  EXPECT_THAT(done(), ElementsAre("", "a-1.unknown_command,Z9.unknown_command,a-1.unknown_command"));
}

TEST_F(Poll, TheDoneListGoesOnceTheServerHasHeardIt) {
  const auto answer = [](uint16_t status, std::string body) {
    return testserver::Response{.status = status, .body = std::move(body)};
  };
  struct Case {
    testserver::Response response;
    bool heard;
  };
  const std::vector<Case> cases = {
      {answer(404, "gone"), true},
      {answer(200, R"({"apiVersion":"v1"})"), true},
      {answer(200, R"({"apiVersion":"v2","commands":[]})"), false},
      {answer(200, R"({"apiVersion":"v1","commands":[{"id":"b","kind":"x"}]})"), false},
      {answer(200, R"({"apiVersion":"v1","commands":[{"id":"b","kind":"x","ageSecs":-1}]})"),
       false},
      {answer(200, R"({"apiVersion":"v1","reminders":[{"id":1}]})"), false},
      {answer(500, ""), false},
  };
  start();
  for (size_t i = 0; i < cases.size(); ++i) {
    org.reminders.queue(device.id, with_commands({command("c" + std::to_string(i), "x")}));
    next_poll();
    org.server.tamper("/v1/reminders",
                      [&](testserver::Response& response) { response = cases[i].response; });
    next_poll();
    next_poll();
    const std::vector<std::string> all = done();
    const std::string reported = "c" + std::to_string(i) + ".unknown_command";
    EXPECT_EQ(all[all.size() - 2], reported) << i;
    EXPECT_EQ(all.back(), cases[i].heard ? "" : reported) << i;
  }
}

TEST_F(Poll, ShowsThreeNewRemindersAPollAndNoneTwice) {
  json::Value five = json::Value::array();
  for (int id = 1; id <= 5; ++id) five.push_back({{"id", id}, {"title", std::to_string(id)}});
  org.reminders.queue(device.id, {{"reminders", five}});
  org.reminders.queue(device.id,
                      {{"reminders",
                        {five[4],
                         {{"id", 6}, {"title", "empty"}, {"body", ""}},
                         {{"id", 7}, {"title", "none"}, {"body", nullptr}, {"sound", true}},
                         {{"id", 8}, {"title", "said"}, {"body", "<b>text</b>"}}}}});
  start();
  next_poll();
  EXPECT_THAT(notifier.shown(),
              ElementsAre(FakeNotifier::Shown{"1", "From Brastel"},
                          FakeNotifier::Shown{"2", "From Brastel"},
                          FakeNotifier::Shown{"3", "From Brastel"},
                          FakeNotifier::Shown{"empty", ""},
                          FakeNotifier::Shown{"none", "From Brastel", "message-new-instant"},
                          FakeNotifier::Shown{"said", "<b>text</b>"}));
}

TEST_F(Poll, OnlyARefusalThatLastsTenMinutesEndsThePollWithItsLine) {
  start();
  org.devices.revoke(device.id);
  testing::internal::CaptureStderr();
  // Ten refusals a minute apart may still pass: the poll goes on.
  for (int refused = 1; refused <= 10; ++refused) {
    clock.advance(kPollEvery);
    ASSERT_EQ(clock.wait_for_alarms(), kPollEvery) << refused;
  }
  EXPECT_FALSE(ended.load());
  clock.advance(kPollEvery);
  EXPECT_TRUE(test::eventually([&] { return ended.load(); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vemlar-agent: reminders unavailable, device credential rejected\n");
}

TEST_F(Poll, AskedToPollItWaitsASecondFromTheLastStartAndKeepsOneWakeUp) {
  ASSERT_EQ(start(), kPollEvery);
  clock.advance(300ms);
  commands.poll_now.notify_one();
  EXPECT_TRUE(test::eventually([&] { return clock.wait_for_alarms() == 700ms; }));
  EXPECT_EQ(org.reminders.polls(device.id), 1U);
  EXPECT_EQ(next_poll(700ms), kPollEvery);
  ASSERT_TRUE(test::eventually([&] { return org.reminders.polls(device.id) == 2; }));

  // Two while a poll runs: one more poll, then the usual wait.
  org.server.tamper("/v1/reminders", [&](testserver::Response&) {
    commands.poll_now.notify_one();
    commands.poll_now.notify_one();
  });
  clock.advance(kPollEvery);
  EXPECT_TRUE(test::eventually([&] { return clock.wait_for_alarms() == 1s; }));
  EXPECT_EQ(next_poll(1s), kPollEvery);
  EXPECT_EQ(org.reminders.polls(device.id), 4U);
}

TEST(IdleLock, ReadsTheIdleTimeOnlyWithIdleLockMinutes) {
  test::TestApplication test;
  pipeline::SharedGate gate;
  const lock::SharedState state = lock::shared_state();
  state.set({.last_lock_steady_ms = 1, .held = true});
  std::atomic<int> reads = 0;
  std::atomic<int64_t> idle_ms = 120'000;
  lock::IdleReader idle = [&]() -> std::optional<core::Millis> {
    ++reads;
    return core::Millis(idle_ms.load());
  };
  test.app.async.spawn(lock::run_idle_lock(test.app, gate, {}, state, idle));
  ASSERT_EQ(test.clock.wait_for_alarms(), 30s);
  test.clock.advance(30s);
  ASSERT_TRUE(test.clock.wait_for_alarms());
  EXPECT_EQ(reads, 0);

  gate.update([](consent::ConsentGate& value) { value.lock_mins = 5; });
  test.clock.advance(30s);
  ASSERT_TRUE(test.clock.wait_for_alarms());
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(state.get().held);
  idle_ms = 59'999;
  test.clock.advance(30s);
  ASSERT_TRUE(test.clock.wait_for_alarms());
  EXPECT_FALSE(state.get().held);
  test.app.loop_stop.latch();
}

}  // namespace
}  // namespace vemlar::reminders
