#include "upload/drain.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <gmock/gmock.h>

#include "upload/upload_fixture.h"
#include "upload/wake.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;
using core::Uuid;
using queue::ItemKind;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testserver::Fault;

const std::string kToken = "/v1/devices/token";
constexpr PacksWire kLimits{.max_bytes = 1'000'000, .max_shots = 50, .flush_seconds = 300};

struct DrainTest : testing::Test, test::UploadFixture {
  ~DrainTest() override {
    stop.latch();
    EXPECT_TRUE(has_ended());
  }

  void start() {
    running = true;
    runtime.spawn(run(new_client()));
  }

  // Returns once the loop is waiting again.
  void pass_time(core::Millis by) {
    ASSERT_TRUE(clock.wait_for_alarms());
    clock.advance(by);
    ASSERT_TRUE(clock.wait_for_alarms());
  }

  bool has_ended() {
    return test::eventually([&] { return !running; });
  }

  uint64_t send_all(core::Millis deadline = 120s, std::optional<PacksWire> limits = {}) {
    return runtime.block_on(send_everything(deadline, client, *queue, limits));
  }

  core::Task<> run(DeviceClient own_client) {
    co_await run_drain_loop(std::move(own_client), queue.handle(), gate, session, stop);
    running = false;
  }

  pipeline::SharedGate gate;
  session::SharedSession session;
  core::Notification stop;
  std::atomic<bool> running = false;
};

struct OutageTest : DrainTest, testing::WithParamInterface<std::optional<PacksWire>> {};

TEST_P(OutageTest, EveryRecordQueuedMeanwhileArrivesExactlyOnce) {
  gate.set({.packs = GetParam()});
  server.refuse_connections();
  start();

  // Each kind reads from this what it needs.
  const std::string any_payload =
      R"({"appName":"a","seconds":60,"sampleCount":1,"windowSeconds":1,"activityPercent":1,)"
      R"("domain":"d","ruleKind":"k","rulePattern":"p","action":"removed","name":"n","kind":"other"})";
  std::vector<Uuid> queued;
  size_t pictures = 0;  // Those that go to "v1/blobs", not in a pack.
  for (size_t i = 0; i < 2000; ++i) {
    const ItemKind kind = queue::kItemKinds[i % queue::kItemKinds.size()];
    const bool packable = i % 5 != 0;
    if (kind == ItemKind::Screenshot && (!GetParam() || !packable)) ++pictures;
    queued.push_back(kind == ItemKind::Screenshot
                         ? add_screenshot("picture", packable ? "thumb" : "")
                         : add(kind, any_payload));
    if (i % 50 == 0) pass_time(1h);
  }
  EXPECT_EQ(queue.rows().size(), 2000);

  // It does not come back all at once.
  for (const char* path : {"/v1/blobs", "/v1/ingest", "/v1/packs"}) {
    server.script(path, {.status = 503}, 2);
    server.script(path, {.fault = Fault::Drop}, 2);
  }
  server.accept_connections();
  for (int waits = 0; waits < 100 && !queue.rows().empty(); ++waits) pass_time(1min);

  EXPECT_THAT(queue.rows(), IsEmpty());
  std::vector<Uuid> arrived = org.intake.ids();
  std::sort(arrived.begin(), arrived.end());
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(arrived, queued);
  EXPECT_EQ(server.requests("/v1/packs").empty(), !GetParam());
  // Each picture once, and once more for each post that failed; a failed batch posts none again.
  EXPECT_EQ(server.requests("/v1/blobs").size(), pictures + 4);
}

INSTANTIATE_TEST_SUITE_P(Drain, OutageTest, testing::Values(std::nullopt, kLimits),
                         [](const auto& info) { return info.param ? "Packs" : "Blobs"; });

TEST_F(DrainTest, WaitsThirtySecondsWhenIdleAndFifteenAfterAnErrorUnlessAsked) {
  start();
  pass_time(30s);
  EXPECT_THAT(server.requests(), IsEmpty());

  const Uuid first = add_window();
  server.script("/v1/ingest", {.status = 500});
  pass_time(29s);
  EXPECT_THAT(server.requests(), IsEmpty());
  pass_time(1s);
  EXPECT_EQ(server.requests("/v1/ingest").size(), 1);
  pass_time(14s);
  EXPECT_THAT(org.intake.ids(), IsEmpty());
  pass_time(1s);
  EXPECT_THAT(org.intake.ids(), ElementsAre(first));

  add_window();
  SEND_NOW.notify_one();
  EXPECT_TRUE(test::eventually([&] { return org.intake.ids().size() == 2; }));
}

TEST_F(DrainTest, HoldsScreenshotsByTheGatesIntervalUntilWorkEnds) {
  gate.set({.screenshot_secs = 100, .packs = kLimits});
  session.set({.since_ms = clock.wall_ms(), .paused_since_ms = {}, .clocked_in = true});
  const Uuid aged = add_screenshot();
  start();
  pass_time(570s);
  EXPECT_THAT(org.intake.ids(), IsEmpty());
  pass_time(30s);
  EXPECT_THAT(org.intake.ids(), ElementsAre(aged));

  const Uuid fresh = add_screenshot();
  session.set({});
  pass_time(1s);
  EXPECT_THAT(org.intake.ids(), ElementsAre(aged, fresh));
}

TEST_F(DrainTest, DiscardsWhatIsTooOldByTheServersTimeBeforeSendingAnything) {
  const Uuid aged = add_window();
  clock.advance(1h);
  const Uuid kept = add_window();
  clock.advance(14 * 24h - 30min);
  server.refuse_connections();
  CaptureStderr();
  start();
  pass_time(15s);
  EXPECT_EQ(queue.rows().size(), 2);

  // A failure tells nothing of the time; the token of the next pass does, before any lease.
  server.script(kToken, {.status = 503});
  server.accept_connections();
  pass_time(15s);
  EXPECT_EQ(queue.rows().size(), 2);
  pass_time(15s);
  EXPECT_EQ(GetCapturedStderr(),
            "vemlar-agent: discarded 1 queued item(s) older than the server accepts\n");
  EXPECT_THAT(queue.rows(), IsEmpty());
  EXPECT_THAT(org.intake.ids(), ElementsAre(kept));
  const auto posted = server.requests("/v1/ingest");
  ASSERT_EQ(posted.size(), 1);
  EXPECT_THAT(posted[0].body, testing::Not(testing::HasSubstr(aged.to_string())));
}

TEST_F(DrainTest, AServerClockThatRunsFastDeletesNothing) {
  const auto dated = [&](int64_t ahead_ms) {
    return [this, ahead_ms](testserver::Response& answer) {
      answer.headers["Date"] = testserver::http_date(clock.wall_ms() + ahead_ms);
    };
  };
  const int64_t to_2100 = 4'102'444'800'000 - clock.wall_ms();
  const Uuid aged = add_window();
  org.intake.refuse(aged);
  clock.advance(13 * 24h);
  CaptureStderr();
  server.script(kToken, {.status = 503});
  server.tamper(kToken, dated(to_2100));
  start();
  pass_time(15s);
  ASSERT_EQ(server.requests("/v1/ingest").size(), 1);
  EXPECT_THAT(queue.rows(), ElementsAre(testing::Field(&test::OutboxRow::attempts, 1)));

  // The server's clock is put 15 days ahead: one answer says so, and the next bears it out. The
  // record is judged by the computer's earlier clock, and only the server's refusals count.
  constexpr core::Millis kAhead = 15 * 24h;
  server.tamper("/v1/ingest", dated(kAhead.count()));
  pass_time(30s);
  ASSERT_EQ(server.requests("/v1/ingest").size(), 2);
  server.tamper("/v1/ingest", dated(kAhead.count()));
  pass_time(30s);
  EXPECT_EQ(server.requests("/v1/ingest").size(), 3);
  EXPECT_TRUE(clock_error::anchor());
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_THAT(queue.rows(), ElementsAre(testing::Field(&test::OutboxRow::attempts, 3)));
}

TEST_F(DrainTest, AComputerClockThatRunsFastIsStillCorrected) {
  static constexpr core::Millis kFast = 12h;
  add_window();
  clock.advance(12h);
  const Uuid young = add_window();
  // By the computer's clock both are older than 14 days; by the server's only the first.
  clock.advance(14 * 24h - 6h);
  server.tamper(kToken, [this](testserver::Response& answer) {
    answer.headers["Date"] = testserver::http_date(clock.wall_ms() - kFast.count());
  });
  // The intake would judge by a clock of its own: what matters here is what is kept.
  server.script("/v1/ingest", {.status = 503}, 100);
  CaptureStderr();
  start();
  pass_time(15s);
  EXPECT_EQ(GetCapturedStderr(),
            "vemlar-agent: discarded 1 queued item(s) older than the server accepts\n");
  EXPECT_THAT(queue.rows(), ElementsAre(testing::Field(&test::OutboxRow::id, young)));
}

TEST_F(DrainTest, RetriesARefusedTokenWithBackOffAndEndsOnlyOnceTheDeviceIsRevoked) {
  add_window();
  org.devices.revoke(credential.device_id);
  CaptureStderr();
  start();
  // After 1, 2, 4 and 8 minutes: the fifth refusal, fifteen minutes after the first, revokes.
  for (const core::Millis wait : {1min, 2min, 4min, 8min}) {
    ASSERT_EQ(clock.wait_for_alarms(), wait);
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStderr();
    clock.advance(wait);
  }
  EXPECT_TRUE(has_ended());
  EXPECT_EQ(server.requests(kToken).size(), 5U);
  EXPECT_EQ(GetCapturedStderr(), "vemlar-agent: uploads stopped, device credential rejected;" +
                                     std::string(26, ' ') +
                                     "queued data is kept and sends after re-enrolment\n");
  EXPECT_EQ(queue.rows().at(0).attempts, 0);
}

TEST_F(DrainTest, SendsOnOnceATokenIsGrantedAgain) {
  const Uuid queued = add_window();
  server.script(kToken, {.status = 401}, 3);
  start();
  for (const core::Millis wait : {1min, 2min, 4min}) {
    ASSERT_EQ(clock.wait_for_alarms(), wait);
    clock.advance(wait);
  }
  EXPECT_TRUE(test::eventually([&] { return org.intake.ids().size() == 1; }));
  EXPECT_THAT(org.intake.ids(), ElementsAre(queued));
  EXPECT_TRUE(test::eventually([&] { return queue.rows().empty(); }));
}

TEST_F(DrainTest, EndsSilentlyAfterASignOutEvenWithNothingQueued) {
  start();
  ASSERT_TRUE(clock.wait_for_alarms());
  CaptureStderr();
  mark_signed_out(fingerprint(credential));
  clock.advance(30s);
  EXPECT_TRUE(has_ended());
  EXPECT_EQ(GetCapturedStderr(), "");
}

struct SendEverythingTest : DrainTest {
  SendEverythingTest() {
    for (int i = 0; i < 101; ++i) add_window();
  }
};

TEST_F(SendEverythingTest, GoesOnUntilNothingIsReadyAndCountsWhatIsLeft) {
  add_screenshot();
  org.intake.refuse(add_window());
  EXPECT_EQ(send_all(core::Millis::max(), kLimits), 1);
  EXPECT_EQ(org.intake.ids().size(), 102);
  EXPECT_EQ(server.requests("/v1/ingest").size(), 2);
  EXPECT_EQ(server.requests("/v1/packs").size(), 1);

  ASSERT_TRUE(runtime.block_on(queue->delete_everything()));
  EXPECT_EQ(send_all(), 0);
  ASSERT_TRUE(runtime.block_on(queue->shutdown()));
  EXPECT_EQ(send_all(), 1);
}

TEST_F(SendEverythingTest, StopsAtTheFirstError) {
  server.script("/v1/ingest", {.status = 503});
  EXPECT_EQ(send_all(), 101);
  EXPECT_EQ(server.requests("/v1/ingest").size(), 1);
}

TEST_F(SendEverythingTest, StartsNoPassAfterItsDeadlineAndThenLiftsIt) {
  server.tamper("/v1/ingest", [&](testserver::Response&) { clock.advance(120s); });
  EXPECT_EQ(send_all(120s), 1);
  EXPECT_EQ(runtime.block_on(upload_once(client, *queue, {})).value().accepted, 1);
}

TEST_F(DrainTest, SendEverythingDropsARequestAtItsDeadlineWithoutBlamingTheRecords) {
  add_screenshot();
  add_screenshot();
  ASSERT_TRUE(runtime.block_on(client.access_token()));
  server.script("/v1/blobs", {.fault = Fault::Hang});
  EXPECT_EQ(send_all(100ms), 2);
  for (const test::OutboxRow& row : queue.rows()) {
    EXPECT_EQ(row.attempts, 0);
    EXPECT_EQ(row.leased_until, clock.wall_ms() + 120'000);
  }
}

}  // namespace
}  // namespace vemlar::upload
