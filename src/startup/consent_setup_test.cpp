#include "startup/consent_setup.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "lifecycle/sign_out.h"
#include "model/consent.h"
#include "model/greeting.h"
#include "model/link.h"
#include "model/update.h"
#include "queue/test_queue.h"
#include "server_commands/applock.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Event = platform::FakeShell::Event;

constexpr std::string_view kRevocationLine =
    "capture stopped, device credential rejected; consent cannot be confirmed";

struct ConsentStart : testing::Test, test::TestApplication {
  ConsentStart() {
    app.manage(queue.handle());
    app.manage(gate);
    app.manage(update::shared());
    app.manage(greeting::shared());
    app.manage(link::shared());
    EXPECT_TRUE(upload::store_device_credential(keychain, credential));
    EXPECT_TRUE(app.async.block_on(queue->enqueue(queue::ItemKind::SessionClockIn, "{}")));
    org.consent.set(credential.device_id, {.granted = {"screenshots"}});
  }
  ~ConsentStart() override { org.server.refuse_connections(); }

  testserver::Organisation org{clock};
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  const test::ScopedEnv base{"VEMLAR_API_URL", org.server.url()};
  test::TestQueue queue{clock};
  pipeline::SharedGate gate;
};

TEST_F(ConsentStart, ARevokedDeviceIsSignedOutOnceTheRefusalsHaveLastedTenMinutes) {
  org.devices.revoke(credential.device_id);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_consent_refresh(app, credential));
  const int64_t began = clock.steady_ms();
  while (clock.steady_ms() - began < 600'000) {
    const auto wait = clock.wait_for_alarms();
    ASSERT_TRUE(wait);
    // Until then the credential and the records stay.
    EXPECT_TRUE(shell.state().emitted.empty());
    EXPECT_EQ(queue.rows().size(), 1U);
    EXPECT_TRUE(upload::load_device_credential(keychain).value());
    clock.advance(*wait);
  }
  ASSERT_TRUE(test::eventually([&] { return !shell.state().emitted.empty(); }));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(kRevocationLine));
  EXPECT_THAT(shell.state().emitted, ElementsAre(Event{"vemlar://signed-out", "revoked"}));
  EXPECT_EQ(upload::load_device_credential(keychain).value(), std::nullopt);
  EXPECT_TRUE(queue.rows().empty());
}

TEST_F(ConsentStart, ASelfSignOutThatCouldNotRemoveTheCredentialIsNoRevocation) {
  std::atomic<bool> ended = false;
  std::jthread refresh([&] {
    auto client = upload::DeviceClient::create(app.async, org.server.url(), credential).value();
    app.async.block_on(keep_consent(app, std::move(client)));
    ended = true;
  });
  ASSERT_EQ(clock.wait_for_alarms(), 300s);
  ASSERT_TRUE(gate.get().allows(consent::ConsentScope::Screenshots));

  keychain.set_failures({.remove = true});
  testing::internal::CaptureStderr();
  app.async.block_on(sign_out_locally(app, credential, SignOutReason::Self));
  clock.advance(300s);
  // The refresh's next cycle meets the signed-out credential and ends.
  ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), Not(HasSubstr(kRevocationLine)));
  EXPECT_THAT(shell.state().emitted, ElementsAre(Event{"vemlar://signed-out", "self"}));
  EXPECT_EQ(upload::load_device_credential(keychain).value(), credential);
  EXPECT_EQ(app.async.block_on(queue->last_consent()).value(), std::nullopt);
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
}

TEST_F(ConsentStart, HandsTheAppLockInstructionToTheLock) {
  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.fields = {{"appLock", {{"atMs", 1.7e12}, {"by", 5}}}, {"lockMode", "app"}};
  });
  applock::forget(app);
  std::jthread refresh([&] {
    auto client = upload::DeviceClient::create(app.async, org.server.url(), credential).value();
    app.async.block_on(keep_consent(app, std::move(client)));
  });
  ASSERT_EQ(clock.wait_for_alarms(), 300s);
  // A "by" that is not text makes the instruction unusable; the answer is heard all the same.
  ASSERT_TRUE(applock::state().server);
  EXPECT_EQ(applock::state().server->instruction, std::nullopt);
  EXPECT_TRUE(applock::state().server->lock_mode_app);

  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.fields = {{"appLock", {{"atMs", 1.7e12}}}, {"lock", {{"afterMins", 20}}}};
  });
  clock.advance(300s);
  ASSERT_EQ(clock.wait_for_alarms(), 300s);
  EXPECT_EQ(applock::state().server->instruction,
            (applock::Open{.mins = 20, .at_ms = 1'700'000'000'000}));
  EXPECT_FALSE(applock::state().server->lock_mode_app);
  app.loop_stop.latch();
}

TEST_F(ConsentStart, NeedsAnAddressThatSecretsMayGoTo) {
  // An address that does not parse is refused like a plain one.
  for (const char* refused : {"http://example.com", "https://[example.com/api"}) {
    SCOPED_TRACE(refused);
    const test::ScopedEnv plain("VEMLAR_API_URL", refused);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(start_consent_refresh(app, credential));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vemlar-agent: VEMLAR_API_URL is not https, running dormant (no upload)\n");
  }
}

}  // namespace
}  // namespace vemlar::runtime
