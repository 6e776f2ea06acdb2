#include "upload/wake.h"

#include <future>

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/manual_clock.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;

class WakeTest : public testing::Test {
 protected:
  ~WakeTest() override { stop.latch(); }

  void start_wait(core::Millis duration) {
    end = std::async(std::launch::async, [this, duration] {
      return runtime.block_on(wait_between_passes(clock, stop, session, duration));
    });
  }

  void sleep_through(core::Millis step) {
    ASSERT_EQ(clock.wait_for_alarms(), step);
    clock.advance(step);
  }

  core::ManualClock clock;
  core::Notification stop;
  session::SharedSession session;
  core::AsyncRuntime runtime{clock};
  std::future<WaitEnd> end;
};

TEST_F(WakeTest, RaisesWithNoWaiterAreKeptAsOneForTheNextRealWait) {
  SEND_NOW.notify_one();
  SEND_NOW.notify_one();
  start_wait(0s);
  EXPECT_EQ(end.get(), WaitEnd::Slept);
  start_wait(30s);
  EXPECT_EQ(end.get(), WaitEnd::SendNow);

  start_wait(2500ms);
  for (const core::Millis step : {1000ms, 1000ms, 500ms}) sleep_through(step);
  EXPECT_EQ(end.get(), WaitEnd::Slept);
}

TEST_F(WakeTest, EitherNotificationEndsAWaitAtOnce) {
  for (const auto& [raised, expected] :
       {std::pair(SEND_NOW, WaitEnd::SendNow), std::pair(stop, WaitEnd::Stop)}) {
    start_wait(30s);
    ASSERT_TRUE(clock.wait_for_alarms());
    raised.notify_one();
    EXPECT_EQ(end.get(), expected);
  }
}

TEST_F(WakeTest, TheEndOfWorkingTimeEndsAWaitThatBeganInIt) {
  const int64_t now = clock.wall_ms();
  const session::SessionState working{.since_ms = now, .clocked_in = true};
  const struct {
    const char* name;
    session::SessionState before, after;
    WaitEnd expected;
  } kCases[] = {
      {"clocked out", working, {}, WaitEnd::SendNow},
      {"paused", working, {now, now, true}, WaitEnd::SendNow},
      {"twelve hours in", working, {now - 43'200'000, {}, true}, WaitEnd::SendNow},
      {"still working", working, working, WaitEnd::Slept},
      {"clocked in", {}, working, WaitEnd::Slept},
      {"never working", {}, {}, WaitEnd::Slept},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    session.set(each.before);
    start_wait(2s);
    ASSERT_TRUE(clock.wait_for_alarms());
    session.set(each.after);
    sleep_through(1s);
    if (each.expected == WaitEnd::Slept) sleep_through(1s);
    EXPECT_EQ(end.get(), each.expected);
  }
}

}  // namespace
}  // namespace vemlar::upload
