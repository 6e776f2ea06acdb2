#include "core/async.h"

#include <latch>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/manual_clock.h"
#include "core/notification.h"
#include "core/oneshot.h"
#include "core/shared.h"
#include "testing/sandbox.h"

namespace vemlar::core {
namespace {

using namespace std::chrono_literals;

class AsyncTest : public testing::Test {
 protected:
  // What a wait that begins now would find already raised.
  template <typename... Notifications>
  std::optional<Notification> raised(const Notifications&... notifications) {
    Waiter waiter(notifications...);
    return runtime_.block_on(waiter.wait_for(clock_, 0ms));
  }

  ManualClock clock_;
  AsyncRuntime runtime_{clock_};
};

Task<> count_ticks(Clock& clock, Notification stop, Shared<int> ticks, Notification ended) {
  while (!co_await sleep_or_stop(clock, 5s, stop)) ticks.update([](int& count) { ++count; });
  ended.latch();
}

TEST_F(AsyncTest, ATaskSleepsByTheInjectedClockUntilStopped) {
  const Notification stop, ended;
  const Shared<int> ticks;
  runtime_.spawn(count_ticks(clock_, stop, ticks, ended));

  ASSERT_EQ(clock_.wait_for_alarms(), 5s);
  clock_.advance(4999ms);
  ASSERT_EQ(clock_.wait_for_alarms(), 1ms);
  clock_.advance(1ms);
  ASSERT_EQ(clock_.wait_for_alarms(), 5s);
  stop.latch();
  ASSERT_TRUE(test::eventually([&] { return ended.latched(); }));
  EXPECT_EQ(ticks.get(), 1);
}

TEST_F(AsyncTest, EachWayOfRaisingKeepsItsOwnNumberOfWakeUps) {
  const Notification first, second;
  first.notify_waiters();
  EXPECT_EQ(raised(first), std::nullopt);

  first.notify_one();
  first.notify_one();
  second.notify_one();
  EXPECT_EQ(raised(first, second), first);
  EXPECT_EQ(raised(first, second), second);
  EXPECT_EQ(raised(first, second), std::nullopt);

  second.latch();
  EXPECT_EQ(raised(first, second), second);
  EXPECT_EQ(raised(first, second), second);
}

TEST_F(AsyncTest, AWaiterHearsWhatIsRaisedBeforeItIsAwaitedAndSwallowsNothingElse) {
  const Notification changed, send_now;
  Waiter waiter(changed, send_now);
  changed.notify_waiters();
  send_now.notify_one();
  EXPECT_EQ(runtime_.block_on(waiter.wait()), changed);
  EXPECT_EQ(raised(send_now), send_now);
}

Task<> bounce(Notification mine, Notification theirs, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    theirs.notify_one();
    Waiter waiter(mine);
    co_await waiter.wait();
  }
}

Task<> echo(Notification mine, Notification theirs) {
  for (;;) {
    // Time-outs race the wake-ups here; none may be lost to one.
    Waiter waiter(mine);
    const auto woken_by = co_await waiter.wait_for(system_clock(), 0ms);
    if (woken_by) theirs.notify_one();
  }
}

TEST_F(AsyncTest, NoWakeUpIsLostBetweenThreads) {
  const Notification ping, pong;
  runtime_.spawn(echo(ping, pong));
  runtime_.block_on(bounce(pong, ping, 2000));
}

TEST_F(AsyncTest, AOneShotGivesItsValueOrTellsThatNoneWillCome) {
  OneShot<std::unique_ptr<int>> answered;
  const std::jthread other(
      [reply = answered.sender()]() mutable { reply.send(std::make_unique<int>(7)); });
  EXPECT_EQ(*runtime_.block_on(answered.receive()).value(), 7);

  OneShot<int> dropped;
  std::ignore = dropped.sender();
  EXPECT_EQ(runtime_.block_on(dropped.receive()), std::nullopt);
}

Task<> fail_on_the_pool(AsyncRuntime& runtime) {
  co_await runtime.blocking([] { throw std::runtime_error("broken"); });
}

TEST_F(AsyncTest, AnEscapedExceptionIsReportedAndEndsOnlyItsTask) {
  const Shared<std::string> reported;
  set_panic_hook([reported](const Panic& panic) { reported.set(panic.message); });
  runtime_.spawn(fail_on_the_pool(runtime_));
  EXPECT_TRUE(test::eventually([&] { return reported.get() == "broken"; }));
  EXPECT_EQ(runtime_.block_on(runtime_.blocking([] { return 42; })), 42);
  set_panic_hook(nullptr);
}

Task<> sleep_holding(Clock& clock, Notification stop, std::shared_ptr<int> held) {
  co_await sleep_or_stop(clock, 1h, stop);
  ++*held;
}

TEST_F(AsyncTest, ARuntimeThatEndsDestroysItsSleepingTasks) {
  const Notification stop;
  const auto held = std::make_shared<int>(0);
  {
    AsyncRuntime short_lived(clock_);
    short_lived.spawn(sleep_holding(clock_, stop, held));
    ASSERT_TRUE(clock_.wait_for_alarms());
  }
  stop.latch();
  clock_.advance(2h);
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(*held, 0);
}

// Another thread's wake-up may come while the runtime abandons the very task it wakes.
TEST_F(AsyncTest, AWakeUpFromAnotherThreadAsTheRuntimeEndsReachesNoAbandonedTask) {
  for (int round = 0; round < 2000; ++round) {
    const Notification stop;
    const auto held = std::make_shared<int>(0);
    std::latch together(2);
    std::jthread waker;
    {
      AsyncRuntime short_lived(clock_);
      short_lived.spawn(sleep_holding(clock_, stop, held));
      ASSERT_TRUE(clock_.wait_for_alarms());
      // At a different moment of the runtime's end in each round.
      waker = std::jthread([&, delay = std::chrono::microseconds(round % 40 * 5)] {
        together.arrive_and_wait();
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
        }
        stop.latch();
      });
      together.arrive_and_wait();
    }
    waker.join();
    clock_.advance(2h);
  }
}

TEST(PanicDeathTest, AFailedCheckRunsTheHookAndEndsTheProcess) {
  const auto break_an_invariant = [] {
    set_panic_hook([](const Panic& panic) { std::fprintf(stderr, "[%s]", panic.location.file); });
    VEMLAR_CHECK(1 + 1 == 3);
  };
  EXPECT_DEATH(break_an_invariant(), R"(async_test.cpp\].*check failed: 1 \+ 1 == 3)");
}

}  // namespace
}  // namespace vemlar::core
