#include "lifecycle/sign_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "commands/aftershift.h"
#include "commands/autoclock.h"
#include "commands/away.h"
#include "consent/unattended.h"
#include "core/files.h"
#include "live/state.h"
#include "model/consent.h"

#include "diagnostics/diagnostics.h"
#include "model/session.h"
#include "pipeline/idle_persist.h"
#include "queue/test_queue.h"
#include "runtime/tray_icon.h"
#include "startup/startup.h"
#include "testing/sandbox.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"
#include "upload/diagnostics_sender.h"

// The sign-outs here talk to the test server from the agent's worker threads, whose OpenSSL
// per-thread generators are freed only in OpenSSL's own exit handler, after the leak checker has
// looked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using Event = platform::FakeShell::Event;

class SignOut : public testing::Test, public test::TestApplication {
 protected:
  SignOut() { EXPECT_TRUE(upload::store_device_credential(keychain, credential_)); }

  // Three screenshots, two punches and a kept consent answer.
  void fill(test::TestQueue& queue) {
    using enum queue::ItemKind;
    for (const auto kind : {Screenshot, Screenshot, Screenshot, SessionClockIn, SessionPaused}) {
      ASSERT_TRUE(app.async.block_on(queue->enqueue(kind, "{}")));
    }
    ASSERT_TRUE(app.async.block_on(queue->save_consent("{}", 1)));
    app.manage(queue.handle());
  }

  // Gives what it printed.
  std::string sign_out(SignOutReason reason = SignOutReason::Self) {
    testing::internal::CaptureStderr();
    app.async.block_on(sign_out_locally(app, credential_, reason));
    return testing::internal::GetCapturedStderr();
  }

  void sign_out_with_a_keychain_that_refuses() {
    keychain.set_failures({.read = true, .remove = true});
    sign_out();
    keychain.set_failures({});
  }

  std::optional<upload::DeviceCredential> stored() {
    return upload::load_device_credential(keychain).value();
  }

  testserver::Organisation org_{clock};
  const upload::DeviceCredential credential_ = test::credential_of(org_.devices.enrol());
  const std::filesystem::path reports_ = diagnostics::directory(data_dir.path());
};

TEST_F(SignOut, ForgetsThePersonAndTellsTheWindows) {
  test::TestQueue queue(clock);
  fill(queue);
  const session::SharedSession session({.since_ms = 1, .paused_since_ms = 2, .clocked_in = true});
  session::persist::save(data_dir.path(), session.get());
  app.manage(session);
  const pipeline::SharedGate gate = pipeline::shared_gate();
  gate.update([](consent::ConsentGate& granted) { granted.screenshot_secs = 60; });
  app.manage(gate);
  unattended::ALLOWED = true;
  idle::persist::DISCARDED = false;
  for (const char* name : {"autoclock.json", "idle.json", "remote-control.json"}) {
    test::put_file(data_dir / name, "{}");
  }
  shell.hide("main");
  tray.icon.tooltip = "Vemlar — Hello, Ada · clocked in · 0:04 Min";

  EXPECT_EQ(sign_out(SignOutReason::Revoked),
            "vemlar-agent: signed out (revoked); 5 queued rows discarded\n");

  EXPECT_THAT(queue.rows(), IsEmpty());
  EXPECT_FALSE(app.async.block_on(queue->last_consent()).value());
  EXPECT_FALSE(stored());
  EXPECT_EQ(session.get(), session::SessionState{});
  EXPECT_FALSE(gate.get().screenshot_secs);
  EXPECT_FALSE(unattended::ALLOWED);
  EXPECT_TRUE(idle::persist::DISCARDED.exchange(false));  // The loop's open stretch goes too.
  using Files = std::filesystem::directory_iterator;
  EXPECT_THAT(std::vector<std::filesystem::path>(Files(data_dir.path()), Files()),
              ElementsAre(data_dir / "session.json"));
  EXPECT_EQ(session::persist::load(data_dir.path()), session::SessionState{});
  EXPECT_EQ(shell.state().focused, "main");
  EXPECT_THAT(shell.state().emitted, ElementsAre(Event{"vemlar://signed-out", "revoked"}));
  EXPECT_EQ(tray.icon.tooltip, kTrayTooltip);
}

TEST_F(SignOut, TheStepsOfOtherSubsystemsRunInTheirPlaces) {
  test::TestQueue queue(clock);
  fill(queue);
  std::vector<std::string> seen;
  const auto note = [&](std::string name) {
    return [&seen, &queue, this, name](Application&) -> core::Task<> {
      seen.push_back(fmt::format("{}: {} rows, {}", name, queue.rows().size(),
                                 stored() ? "enrolled" : "not enrolled"));
      co_return;
    };
  };
  add_sign_out_step(app, SignOutPhase::Forget, note("forget"));
  add_sign_out_step(app, SignOutPhase::Stop, note("stop"));
  add_sign_out_step(app, SignOutPhase::Forget, note("forget again"));
  sign_out();
  EXPECT_THAT(seen, ElementsAre("stop: 5 rows, enrolled", "forget: 0 rows, not enrolled",
                                "forget again: 0 rows, not enrolled"));
  EXPECT_THAT(shell.state().emitted, ElementsAre(Event{"vemlar://signed-out", "self"}));
}

TEST_F(SignOut, TellsARunningLiveSessionToEndBeforeAnythingElse) {
  const live::SharedLive live;
  live.set({.view_id = "12"});
  app.manage(live);
  bool told_first = false;
  add_sign_out_step(app, SignOutPhase::Stop, [&](Application&) -> core::Task<> {
    told_first = live::signed_out(live);
    co_return;
  });
  sign_out();
  EXPECT_TRUE(told_first);
}

TEST_F(SignOut, StopsTheServerTasks) {
  diagnostics::record(reports_, clock, {});
  auto client = upload::DeviceClient::create(app.async, org_.server.url(), credential_).value();
  const std::jthread sender([&] {
    app.async.block_on(diagnostics::run_loop(data_dir.path(), std::move(client), app.loop_stop));
    EXPECT_THAT(org_.server.requests(), IsEmpty());
  });
  ASSERT_EQ(clock.wait_for_alarms(), 20s);
  sign_out();
  clock.advance(20s);
}

TEST_F(SignOut, WhatCannotBeRemovedDoesNotHoldUpTheRest) {
  test::TestQueue queue(clock);
  fill(queue);
  test::alter_queue(queue.path(),
                    "CREATE TRIGGER stuck BEFORE DELETE ON outbox WHEN old.kind = 'screenshot' "
                    "BEGIN SELECT RAISE(ABORT, 'stuck'); END");
  keychain.set_failures({.remove = true});

  EXPECT_EQ(sign_out(),
            "vemlar-agent: sign-out could not remove the credential: OS secure store unavailable\n"
            "vemlar-agent: signed out (self); 2 queued rows discarded\n");

  EXPECT_FALSE(app.async.block_on(queue->last_consent()).value());
  const diagnostics::Report report = diagnostics::pending(reports_).at(0);
  EXPECT_EQ(report.kind, diagnostics::Kind::Error);
  EXPECT_EQ(report.message, "sign-out could not remove the credential");
  EXPECT_THAT(shell.state().emitted, ElementsAre(Event{"vemlar://signed-out", "self"}));
}

TEST_F(SignOut, EveryStartTriesAgainUntilTheCredentialIsGone) {
  sign_out_with_a_keychain_that_refuses();
  using Failures = platform::FakeKeychain::Failures;
  for (const Failures failures : {Failures{.read = true}, Failures{.remove = true}}) {
    keychain.set_failures(failures);
    finish_sign_out(app);
    keychain.set_failures({});
    EXPECT_EQ(stored(), credential_);
  }
  finish_sign_out(app);
  EXPECT_FALSE(stored());
  EXPECT_FALSE(exists(data_dir / "sign-out.pending"));
}

TEST_F(SignOut, TheRetrySparesANewerEnrolmentEvenOfTheSameDevice) {
  sign_out_with_a_keychain_that_refuses();
  upload::DeviceCredential newer = credential_;
  newer.secret = "newer";
  ASSERT_TRUE(upload::store_device_credential(keychain, newer));

  finish_sign_out(app);
  EXPECT_EQ(stored(), newer);
  EXPECT_FALSE(upload::is_signed_out(newer));
  EXPECT_FALSE(exists(data_dir / "sign-out.pending"));
}

TEST_F(SignOut, AStartWithTheRemovalStillPendingStartsNoServerTask) {
  // As an earlier process leaves it: this one has not heard of the sign-out.
  test::put_file(data_dir / "sign-out.pending", upload::fingerprint(credential_).to_string());
  keychain.set_failures({.remove = true});
  const test::ScopedEnv url("VEMLAR_API_URL", org_.server.url());

  spawn_agent_loops(app);
  EXPECT_TRUE(upload::is_signed_out(credential_));
  // Tasks start in order, so any started before this one is asleep by now or about to be. The
  // capture loop, which needs no credential, sleeps between its ticks; a server task would have
  // asked for a token before its first sleep.
  app.async.spawn(core::sleep(clock, 1h));
  // Other tasks may sleep longer than the capture loop's tick and be asleep first.
  EXPECT_TRUE(test::eventually([&] { return clock.next_alarm() == 5s; }));
  EXPECT_TRUE(org_.server.requests().empty());
}

TEST_F(SignOut, AutomaticClockingAndBothCardsAreForgotten) {
  ASSERT_TRUE(upload::forget_device_credential(keychain));  // No server task needed.
  test::put_file(data_dir / "autoclock.json", R"({"told":true})");
  spawn_agent_loops(app);
  autoclock::set(app.state<autoclock::SharedSetting>().value(), {.on = true});
  away::offer({.start_ms = 1, .end_ms = 2});
  aftershift::put(app, aftershift::Card{"told", 3});
  ASSERT_TRUE(shell.state().windows.contains("away"));
  ASSERT_TRUE(shell.state().windows.contains("after-shift"));

  sign_out();
  EXPECT_FALSE(std::filesystem::exists(data_dir / "autoclock.json"));
  EXPECT_EQ(autoclock::heard(app.state<autoclock::SharedSetting>().value()), std::nullopt);
  EXPECT_EQ(autoclock::view(app).on, false);
  EXPECT_FALSE(away::pending());
  EXPECT_FALSE(aftershift::shown());
  EXPECT_FALSE(shell.state().windows.contains("away"));
  EXPECT_FALSE(shell.state().windows.contains("after-shift"));
}

}  // namespace
}  // namespace vemlar::runtime
