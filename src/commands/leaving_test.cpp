#include "commands/leaving.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <fmt/core.h>

#include "commands/commands.h"
#include "commands/joins.h"
#include "core/files.h"
#include "model/consent.h"
#include "model/live.h"
#include "model/session.h"
#include "queue/test_queue.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::commands {
namespace {

using namespace std::chrono_literals;
using platform::FakeShell;
using session::SessionState;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view kDone = R"({"signedOut":true,"unsent":0})";

class Leaving : public testing::Test, public test::TestApplication {
 public:
  Leaving() {
    register_commands(app.commands);
    app.manage(session);
    app.manage(queue.handle());
    app.manage(pipeline::shared_gate());
    EXPECT_TRUE(upload::store_device_credential(keychain, credential));
    session.set({.since_ms = 5, .clocked_in = true});
  }
  ~Leaving() override { live::CONTROLLING = false; }

  // Calls the command and lets the manual clock run through each of its waits.
  std::string call(std::string command, std::string arguments = "{}", int waits = 0) {
    auto answer = std::async(std::launch::async, [&] { return invoke(command, arguments); });
    for (int i = 0; i < waits; ++i) {
      EXPECT_TRUE(clock.wait_for_alarms());
      clock.advance(6s);
    }
    const auto reply = answer.get();
    return reply ? json::write(*reply) : "refused: " + reply.error();
  }

  std::string sign_out(bool discard = true) {
    return call("sign_out", fmt::format(R"({{"discard":{}}})", discard), discard ? 0 : 1);
  }

  bool enrolled() { return upload::load_device_credential(keychain).value().has_value(); }

  void queue_a_record() {
    ASSERT_TRUE(app.async.block_on(queue->enqueue(queue::ItemKind::SessionClockIn, "{}")));
  }

  testserver::Organisation org{clock};
  test::ScopedEnv base{"VEMLAR_API_URL", org.server.url()};
  upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  test::TestQueue queue{clock};
  session::SharedSession session;
};

TEST_F(Leaving, SigningOutIsRefusedWhereNothingCanBeTakenBack) {
  const struct {
    const char* name;
    std::function<void(Leaving&)> arrange;
    std::string answer;
    bool clocked_in;
  } kCases[] = {
      {"controlled", [](Leaving&) { live::CONTROLLING = true; },
       "refused: " + std::string(kControlled), true},
      {"unreadable sign-in", [](Leaving& t) { t.keychain.set_failures({.read = true}); },
       "refused: The saved sign-in cannot be read right now. Try again after unlocking this "
       "computer.",
       true},
      {"corrupt sign-in",
       [](Leaving& t) {
         ASSERT_TRUE(t.keychain.write(upload::kCredentialAccount, "{", platform::SecretKind::Text));
       },
       "refused: The saved sign-in cannot be read right now. Try again after unlocking this "
       "computer.",
       true},
      {"no address", [](Leaving&) { setenv("VEMLAR_API_URL", "http://example.com", 1); },
       "refused: Brastel's address is not usable on this computer.", true},
      {"server too old",
       [](Leaving& t) { t.org.server.script("/v1/devices/revoke", testserver::refusal(404, "")); },
       "refused: Your organisation's Brastel is older than this app and cannot sign a device out "
       "yet.",
       false},
      {"server failing",
       [](Leaving& t) { t.org.server.script("/v1/devices/revoke", testserver::refusal(500, "")); },
       "refused: Signing out needs a connection, so Brastel can close this computer. Try again "
       "when online.",
       false},
      {"offline", [](Leaving& t) { t.org.server.refuse_connections(); },
       "refused: Signing out needs a connection, so Brastel can close this computer. Try again "
       "when online.",
       false},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    Leaving& fresh = *this;
    fresh.queue_a_record();
    each.arrange(fresh);
    EXPECT_EQ(fresh.sign_out(), each.answer);
    EXPECT_EQ(session.get().clocked_in, each.clocked_in);
    live::CONTROLLING = false;
    keychain.set_failures({});
    setenv("VEMLAR_API_URL", org.server.url().c_str(), 1);
    org.server.accept_connections();
    ASSERT_TRUE(upload::store_device_credential(keychain, credential));
    EXPECT_FALSE(queue.rows().empty());
    session.set({.since_ms = 5, .clocked_in = true});
  }
  EXPECT_THAT(shell.state().emitted,
              testing::Not(testing::Contains(FakeShell::Event{"vemlar://signed-out", "self"})));
}

TEST_F(Leaving, WithoutASignInThereIsNothingToSignOutOf) {
  ASSERT_TRUE(upload::forget_device_credential(keychain));
  EXPECT_EQ(call("sign_out", R"({"discard":false})"), kDone);
  EXPECT_TRUE(session.get().clocked_in);
  EXPECT_THAT(shell.state().emitted, IsEmpty());
}

TEST_F(Leaving, RecordsThatCouldNotBeSentAreCountedAndKept) {
  queue_a_record();
  org.server.script("/v1/ingest", testserver::refusal(503, ""), 10);
  EXPECT_EQ(call("sign_out", "{}", 1), R"({"signedOut":false,"unsent":2})");
  EXPECT_FALSE(session.get().clocked_in);
  EXPECT_TRUE(enrolled());
  EXPECT_THAT(org.server.requests("/v1/devices/revoke"), IsEmpty());

  // Told so, the person may let them go.
  EXPECT_EQ(sign_out(true), kDone);
  EXPECT_FALSE(enrolled());
  EXPECT_THAT(queue.rows(), IsEmpty());
}

TEST_F(Leaving, ARevokedComputerForgetsEverythingOnce) {
  const upload::DeviceCredential first = credential;
  for (const std::optional<uint16_t> status :
       {std::optional<uint16_t>(), std::optional<uint16_t>(401)}) {
    SCOPED_TRACE(status.value_or(200));
    if (status) {
      credential = test::credential_of(org.devices.enrol());
      ASSERT_TRUE(upload::store_device_credential(keychain, credential));
      session.set({.since_ms = 5, .clocked_in = true});
      org.server.script("/v1/devices/revoke", testserver::refusal(*status, ""), 2);
    }
    queue_a_record();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sign_out(false), kDone);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("signed out (self); 0 queued rows discarded"));
    EXPECT_FALSE(enrolled());
    EXPECT_THAT(queue.rows(), IsEmpty());
    EXPECT_EQ(session.get(), SessionState{});
    EXPECT_EQ(shell.state().emitted.back(), (FakeShell::Event{"vemlar://signed-out", "self"}));
  }
  // The record and the clock-out went before the revoke, which the server heard as asked.
  EXPECT_EQ(org.intake.ids().size(), 4u);
  EXPECT_EQ(org.server.requests("/v1/devices/revoke").front().body, R"({"apiVersion":"v1"})");
  // The server no longer knows the first computer.
  auto http = upload::http::Client::create(*upload::http::BaseUrl::parse(org.server.url()),
                                           {.total = 5s, .connect = 5s});
  const std::string body = json::write(first);
  EXPECT_EQ(http->send({.path = "v1/devices/token", .body = body})->status, 401);
}

TEST_F(Leaving, QuitAsksFirstOnlyWhileClockedIn) {
  EXPECT_EQ(call("quit_request"), "null");
  EXPECT_TRUE(shell.has_window("quit"));
  EXPECT_EQ(shell.state().exit_code, std::nullopt);

  live::CONTROLLING = true;
  EXPECT_EQ(call("clock_out_and_quit"), "refused: " + std::string(kControlled));
  session.set({});
  EXPECT_EQ(call("quit_request"), "null");
  EXPECT_EQ(shell.state().exit_code, 0);
}

TEST_F(Leaving, ClockingOutToQuitSendsWhatItCanAndEnds) {
  org.server.refuse_connections();
  EXPECT_EQ(call("clock_out_and_quit", "{}", 1), "null");
  EXPECT_EQ(shell.state().exit_code, 0);
  EXPECT_FALSE(session.get().clocked_in);
  EXPECT_EQ(queue.rows().size(), 1u);  // The clock-out's row, for the next start to send.

  org.server.accept_connections();
  session.set({.since_ms = 5, .clocked_in = true});
  EXPECT_EQ(call("clock_out_and_quit", "{}", 1), "null");
  EXPECT_THAT(queue.rows(), IsEmpty());
}

}  // namespace
}  // namespace vemlar::commands
