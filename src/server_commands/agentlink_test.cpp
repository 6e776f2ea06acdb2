#include "server_commands/agentlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "testing/sandbox.h"
#include "testserver/fixture.h"

namespace vemlar::agentlink {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

TEST(LinkUrl, TakesTheSchemeOfTheBase) {
  struct Case {
    std::string_view base;
    std::optional<std::string> url;
  };
  for (const Case& c : {Case{"https://org.example/api", "wss://org.example/api/v1/link"},
                        Case{"http://127.0.0.1:8080", "ws://127.0.0.1:8080/v1/link"},
                        Case{"ftp://org.example", std::nullopt},
                        Case{"HTTPS://org.example", std::nullopt}}) {
    EXPECT_EQ(link_url(c.base), c.url) << c.base;
  }
}

TEST(Backoff, DoublesUpToAMinuteStretchedByTheDevicesFactor) {
  core::Uuid nines;
  nines.bytes[14] = 0x03;
  nines.bytes[15] = 0xe7;  // 999
  Backoff backoff(nines);
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(backoff.wait());
  EXPECT_THAT(waits, ElementsAre(1999ms, 3998ms, 7996ms, 15992ms, 31984ms, 63968ms, 119940ms,
                                 119940ms));
  backoff.reset();
  EXPECT_EQ(backoff.wait(), 1999ms);

  core::Uuid big;
  big.bytes.fill(0xff);  // 2^128 - 1 ends in 455: every byte counts.
  EXPECT_EQ(Backoff(big).jitter(), 455U);
}

struct LinkTest : testing::Test, test::ServerFixture {
  ~LinkTest() override {
    stop.latch();
    EXPECT_TRUE(test::eventually([&] { return ended.load(); }));
  }

  void start() {
    runtime.spawn(run_link(new_client()));
    runtime.spawn(count_polls());
  }
  core::Task<> run_link(upload::DeviceClient own) {
    co_await run(clock, std::move(own), poll_now, stop);
    ended = true;
  }
  core::Task<> count_polls() {
    for (;;) {
      core::Waiter waiter(poll_now, stop);
      if (co_await waiter.wait() == stop) co_return;
      ++polls;
    }
  }

  bool pings(size_t count) {
    return test::eventually([&] { return org.link.heard().size() == count; });
  }
  core::Millis first_wait() {
    Backoff backoff(credential.device_id);
    return std::chrono::ceil<core::Millis>(backoff.wait());
  }

  core::Notification poll_now;
  core::Notification stop;
  std::atomic<bool> ended = false;
  std::atomic<int> polls = 0;
};

TEST_F(LinkTest, OnlyTheExactTextPollWakesThePoll) {
  start();
  ASSERT_TRUE(pings(1));
  org.link.push("Poll");
  org.link.push("poll ");
  org.link.push("poll", true);
  org.link.push("poll");
  EXPECT_TRUE(test::eventually([&] { return polls == 1; }));
  org.link.push("poll");
  EXPECT_TRUE(test::eventually([&] { return polls == 2; }));
  EXPECT_EQ(org.link.accepted(), 1U);
}

TEST_F(LinkTest, ASilentServerIsPingedAndDroppedAfterNinetySeconds) {
  start();
  ASSERT_TRUE(pings(1));
  EXPECT_EQ(clock.wait_for_alarms(), 30s);
  clock.advance(30s);
  ASSERT_TRUE(pings(2));
  EXPECT_EQ(clock.wait_for_alarms(), 30s);
  clock.advance(30s);
  ASSERT_TRUE(pings(3));
  EXPECT_EQ(clock.wait_for_alarms(), 30s);
  clock.advance(30s);
  // Dropped; the next try comes after a second stretched by the device's factor.
  EXPECT_EQ(clock.wait_for_alarms(), first_wait());
  EXPECT_TRUE(test::eventually([&] { return org.link.open() == 0; }));
  clock.advance(first_wait());
  EXPECT_TRUE(test::eventually([&] { return org.link.accepted() == 2; }));
  EXPECT_TRUE(pings(4));
}

TEST_F(LinkTest, ABinaryMessageKeepsTheLinkAlive) {
  start();
  ASSERT_TRUE(pings(1));
  ASSERT_EQ(clock.wait_for_alarms(), 30s);
  clock.advance(30s);
  ASSERT_TRUE(pings(2));
  ASSERT_EQ(clock.wait_for_alarms(), 30s);
  clock.advance(29s);
  org.link.push("x", true);
  // The frame wakes the link, which goes back to waiting for its tick.
  ASSERT_TRUE(test::eventually([&] { return clock.wait_for_alarms() == 1s; }));
  clock.advance(1s);
  ASSERT_TRUE(pings(3));
  ASSERT_EQ(clock.wait_for_alarms(), 30s);
  clock.advance(30s);
  EXPECT_TRUE(pings(4));
  EXPECT_EQ(org.link.accepted(), 1U);
}

TEST_F(LinkTest, RefusedUpgradesWaitByTheirStatus) {
  org.link.refuse_next(403);
  org.link.refuse_next(401);
  start();
  EXPECT_EQ(clock.wait_for_alarms(), first_wait());
  clock.advance(first_wait());
  EXPECT_EQ(clock.wait_for_alarms(), kUnauthorisedWait);
  clock.advance(kUnauthorisedWait);
  EXPECT_TRUE(pings(1));
  EXPECT_EQ(org.link.accepted(), 1U);
}

TEST_F(LinkTest, AServerThatClosesIsTriedAgainAfterTheFirstDelay) {
  org.link.refuse_next(500, 3);
  start();
  for (int failure = 0; failure < 3; ++failure) {
    const auto wait = clock.wait_for_alarms();
    ASSERT_TRUE(wait);
    clock.advance(*wait);
  }
  ASSERT_TRUE(pings(1));
  org.link.close_all();
  EXPECT_TRUE(test::eventually([&] { return clock.wait_for_alarms() == first_wait(); }));
}

TEST_F(LinkTest, OnlyARefusalThatLastsTenMinutesEndsTheLink) {
  org.devices.revoke(credential.device_id);
  start();
  const int64_t began = clock.steady_ms();
  for (;;) {
    ASSERT_TRUE(test::eventually([&] { return ended.load() || clock.next_alarm(); }));
    if (ended) break;
    // A refusal may pass: until it has lasted ten minutes the link tries again.
    EXPECT_LT(clock.steady_ms() - began, 600'000);
    clock.advance(*clock.next_alarm());
  }
  EXPECT_GE(clock.steady_ms() - began, 600'000);
  EXPECT_EQ(org.link.accepted(), 0U);
}

}  // namespace
}  // namespace vemlar::agentlink
