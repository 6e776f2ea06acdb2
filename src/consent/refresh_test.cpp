#include "consent/refresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <tuple>
#include <chrono>

#include <gmock/gmock.h>

#include "consent/answer.h"
#include "model/clockzone.h"
#include "queue/test_queue.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
#include "upload/purge.h"

namespace vemlar::pipeline {
namespace {

using namespace std::chrono_literals;
using consent::ConsentScope;
using testing::ElementsAre;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr auto kDay = std::chrono::duration_cast<core::Millis>(std::chrono::days(1));

struct RefreshTest : testing::Test, test::ServerFixture {
  RefreshTest() {
    upload::purge::set_dir(dir.path());
    LAST_ANSWER_MS = 0;
    org.consent.set(credential.device_id, {.granted = {"screenshots", "usb_devices"}});
  }
  ~RefreshTest() override {
    stop.latch();
    EXPECT_TRUE(test::eventually([&] { return ended.load(); }));
    clockzone::server_says(std::nullopt);
  }

  void start(RefreshTimes times = {}) {
    runtime.spawn(run(times, new_client()));
    ASSERT_TRUE(clock.wait_for_alarms());
  }

  core::Task<> run(RefreshTimes times, upload::DeviceClient own_client) {
    RefreshTargets targets{.gate = gate,
                           .update = update,
                           .greeting = greeting,
                           .link = link,
                           .attendance = [this](const auto& value) { attendance = value; },
                           .app_lock =
                               [this](const auto& value, bool, auto, int64_t) {
                                 app_lock_calls++;
                                 app_lock = value;
                               }};
    end = co_await run_consent_refresh(times, std::move(own_client), std::move(targets), stop,
                                       queue.handle());
    ended = true;
  }

  // Gives how long the refresh then waits.
  core::Millis pass(core::Millis by) {
    clock.advance(by);
    return clock.wait_for_alarms().value_or(0ms);
  }

  size_t requests() { return server.requests("/v1/devices/consent").size(); }

  test::TempDir dir;
  test::TestQueue queue{clock};
  SharedGate gate;
  update::SharedUpdate update = update::shared();
  greeting::SharedGreeting greeting = greeting::shared();
  link::SharedLink link = link::shared();
  core::Notification stop;
  std::optional<json::Value> attendance;
  std::optional<json::Value> app_lock;
  int app_lock_calls = 0;
  std::atomic<bool> ended = false;
  RefreshEnd end = RefreshEnd::Stopped;
};

TEST_F(RefreshTest, AsksFiveTimesAtShortIntervalsUntilTheServerAnswersThenEveryInterval) {
  server.refuse_connections();
  start();
  std::vector<int64_t> waits = {clock.wait_for_alarms()->count()};
  for (int i = 0; i < 7; ++i) waits.push_back(pass(core::Millis(waits.back())).count());
  EXPECT_THAT(waits,
              ElementsAre(30'000, 30'000, 30'000, 30'000, 30'000, 300'000, 300'000, 300'000));
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
  EXPECT_EQ(link.get(), link::Link{});
  EXPECT_EQ(LAST_ANSWER_MS, 0);
}

TEST_F(RefreshTest, AppliesEachAnswerAndKeepsIt) {
  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.fields = {{"personName", "Ada Lovelace"},
                    {"clockZone", "Europe/Berlin"},
                    {"attendance", {{"on", true}}},
                    {"lock", {{"afterMins", 10}}}};
  });
  start();
  EXPECT_EQ(clock.wait_for_alarms(), 300s);
  EXPECT_THAT(gate.get().granted_scopes(),
              ElementsAre(ConsentScope::Screenshots, ConsentScope::UsbDevices));
  EXPECT_EQ(gate.get().lock_mins, 10u);
  EXPECT_EQ(LAST_ANSWER_MS, clock.wall_ms());
  EXPECT_EQ(link.get(), (link::Link{.last_reached_ms = clock.wall_ms()}));
  EXPECT_EQ(greeting::read(greeting), "Ada");
  EXPECT_EQ(clockzone::shown(), "Europe/Berlin");
  EXPECT_EQ(attendance, (json::Value{{"on", true}}));
  EXPECT_EQ(app_lock_calls, 1);
  const auto kept = runtime.block_on(queue->last_consent()).value().value();
  EXPECT_EQ(kept.fetched_at, clock.wall_ms());
  EXPECT_TRUE(upload::consent_refresh_from_body(kept.body, clock));

  // An error just after changes nothing, and the next request comes an interval later.
  const consent::ConsentGate applied = gate.get();
  for (testserver::Response error :
       {testserver::Response{.status = 503}, testserver::Response{.body = "{"},
        testserver::Response{.body = R"({"apiVersion":"v2","granted":[]})"}}) {
    server.script("/v1/devices/consent", error);
    EXPECT_EQ(pass(300s), 300s);
    EXPECT_EQ(gate.get(), applied);
  }
  EXPECT_EQ(requests(), 4u);
  EXPECT_EQ(runtime.block_on(queue->last_consent()).value(), kept);
}

TEST_F(RefreshTest, SilencePastTheGraceEmptiesTheGateAndPausesTheLink) {
  const struct {
    const char* basis;
    int days;
  } kCases[] = {{"consent", 1}, {"employment", 7}};
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.basis);
    org.consent.update(credential.device_id,
                       [&](testserver::Consent::State& state) { state.basis = each.basis; });
    server.accept_connections();
    gate.set({});
    stop = core::Notification();
    ended = false;
    start({.interval = 1h});
    ASSERT_FALSE(gate.get().granted.empty());

    server.refuse_connections();
    for (int hour = 1; hour < 24 * each.days; ++hour) pass(1h);
    EXPECT_FALSE(gate.get().granted.empty());
    EXPECT_FALSE(link.get().paused);
    pass(1h);
    EXPECT_EQ(gate.get(), consent::ConsentGate{});
    EXPECT_TRUE(link.get().paused);

    server.accept_connections();
    pass(1h);
    EXPECT_FALSE(gate.get().granted.empty());
    EXPECT_FALSE(link.get().paused);
    stop.latch();
    ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
  }
}

TEST_F(RefreshTest, AnAnswerThatRequiresAnUpdateStoresAnEmptyGate) {
  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.fields = {{"minAgentVersion", "9.0.0"}};
  });
  start();
  EXPECT_TRUE(update.get().required);
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
}

TEST_F(RefreshTest, AWithdrawalOnTheServerPurgesOnceInTheCycleThatSeesIt) {
  for (const auto kind : {queue::ItemKind::Screenshot, queue::ItemKind::UsbDevice}) {
    ASSERT_TRUE(runtime.block_on(queue->enqueue(kind, "{}")));
  }
  org.consent.update(credential.device_id, [](auto& state) { state.granted = {"screenshots"}; });
  start();  // The first answer has nothing to compare with.
  EXPECT_EQ(queue.rows().size(), 2u);

  org.consent.update(credential.device_id, [](auto& state) { state.granted = {}; });
  pass(300s);
  ASSERT_EQ(queue.rows().size(), 1u);
  EXPECT_EQ(queue.rows()[0].kind, "usb_device");

  ASSERT_TRUE(runtime.block_on(queue->enqueue(queue::ItemKind::Screenshot, "{}")));
  pass(300s);
  EXPECT_EQ(queue.rows().size(), 2u);
}

TEST_F(RefreshTest, TheNewGateStandsBeforeThePurgeBegins) {
  start();
  ASSERT_EQ(clock.wait_for_alarms(), 300s);
  // Each look at the noted scopes now waits until the test hands it "[]".
  const std::filesystem::path pipe = dir / "purge.pending";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  org.consent.update(credential.device_id, [](auto& state) { state.granted = {"usb_devices"}; });
  clock.advance(300s);

  // A reader that was just leaving may close the pipe under the write.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<bool> allowed_when_purging;
  while (!allowed_when_purging) {
    const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // Waits for a reader.
    ASSERT_GE(fd, 0);
    // The look before the request is the cycle's own; the one after it is the purge's.
    if (requests() == 2) allowed_when_purging = gate.get().allows(ConsentScope::Screenshots);
    std::ignore = write(fd, "[]", 2);
    close(fd);
  }
  EXPECT_FALSE(*allowed_when_purging);
  EXPECT_EQ(clock.wait_for_alarms(), 300s);
}

TEST_F(RefreshTest, AppliesAKeptAnswerOnlyWithinItsGrace) {
  const std::string employment = R"({"apiVersion":"v1","granted":[{"scope":"screenshots"}],)"
                                 R"("notice":{"version":"1","text":"t","basis":"employment"}})";
  const std::string other = R"({"apiVersion":"v1","granted":[{"scope":"screenshots"}]})";
  const int64_t three_days_ago = clock.wall_ms() - 3 * kDay.count();
  const struct {
    const char* name;
    std::string body;
    int64_t saved_at;
    bool applied;
  } kCases[] = {
      {"employment, 3 days", employment, three_days_ago, true},
      {"another basis, 3 days", other, three_days_ago, false},
      {"another basis, a day less 1 ms", other, clock.wall_ms() - kDay.count() + 1, true},
      {"from the future", other, clock.wall_ms() + 1, false},
      {"unreadable", "{", clock.wall_ms(), false},
      {"another version", R"({"apiVersion":"v2","granted":[{"scope":"screenshots"}]})",
       clock.wall_ms(), false},
  };
  server.refuse_connections();
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    ASSERT_TRUE(runtime.block_on(queue->save_consent(each.body, each.saved_at)));
    gate.set({});
    link.set({});
    stop = core::Notification();
    ended = false;
    start();
    EXPECT_EQ(gate.get().allows(ConsentScope::Screenshots), each.applied);
    EXPECT_EQ(link.get().last_reached_ms,
              each.applied ? std::optional(each.saved_at) : std::nullopt);
    // A kept answer counts as an answer: no short waits after it.
    EXPECT_EQ(clock.wait_for_alarms(), each.applied ? 300s : 30s);
    EXPECT_EQ(LAST_ANSWER_MS, 0);
    EXPECT_EQ(attendance, std::nullopt);
    stop.latch();
    ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
  }
}

TEST_F(RefreshTest, ARefusalStopsCaptureAndOnlyOneThatLastsEndsAsRevoked) {
  start();
  const consent::ConsentGate answered = gate.get();
  ASSERT_NE(answered, consent::ConsentGate{});
  CaptureStderr();
  // One 401 to the consent request and one from the token endpoint: capture stops, nothing else.
  server.script("/v1/devices/consent", {.status = 401});
  server.script("/v1/devices/token", {.status = 401});
  EXPECT_EQ(pass(300s), 300s);
  EXPECT_EQ(GetCapturedStderr(),
            "vemlar-agent: capture stopped, device credential rejected; consent cannot be "
            "confirmed\n");
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
  EXPECT_EQ(runtime.block_on(queue->last_consent()).value(), std::nullopt);
  EXPECT_FALSE(ended.load());
  // The next answer lets capture go on.
  EXPECT_EQ(pass(300s), 300s);
  EXPECT_EQ(gate.get(), answered);

  // Refused at 0, 5 and 10 minutes, with no token between: revoked.
  CaptureStderr();
  org.devices.revoke(credential.device_id);
  EXPECT_EQ(pass(300s), 300s);
  EXPECT_EQ(pass(300s), 300s);
  EXPECT_FALSE(ended.load());
  clock.advance(300s);
  ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
  EXPECT_EQ(end, RefreshEnd::Revoked);
  EXPECT_EQ(GetCapturedStderr(),
            "vemlar-agent: capture stopped, device credential rejected; consent cannot be "
            "confirmed\n");
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
}

TEST_F(RefreshTest, AfterASignOutHereItEndsQuietlyAndWritesNothing) {
  start();
  const consent::ConsentGate before = gate.get();
  upload::mark_signed_out(upload::fingerprint(credential));
  ASSERT_TRUE(runtime.block_on(queue->forget_consent()));
  gate.set({});
  CaptureStderr();
  clock.advance(300s);
  ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(end, RefreshEnd::Stopped);
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
  EXPECT_EQ(runtime.block_on(queue->last_consent()).value(), std::nullopt);
  EXPECT_FALSE(before.granted.empty());
}

TEST_F(RefreshTest, RetriesAPurgeLeftPendingAtEveryCycle) {
  server.refuse_connections();
  ASSERT_TRUE(runtime.block_on(queue->enqueue(queue::ItemKind::UsbDevice, "{}")));
  test::put_file(dir / "purge.pending", R"(["usb_devices"])");
  start();
  EXPECT_TRUE(queue.rows().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "purge.pending"));
}

}  // namespace
}  // namespace vemlar::pipeline
