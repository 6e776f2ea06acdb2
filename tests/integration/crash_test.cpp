// What the next start makes of each way in which the whole agent can end.

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "diagnostics/diagnostics.h"
#include "integration/agent.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/store.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Printed by the last step of the setup.
constexpr std::string_view kStartLine = "  version=0.11.0  enrolled=";

// Starts the agent and takes the reports that are there then, each as its message, detail and
// attachment.
std::vector<std::string> next_start_reports() {
  test::Agent agent;
  EXPECT_TRUE(agent.wait_for_output(kStartLine)) << agent.output();
  const std::filesystem::path dir = diagnostics::directory(test::agent_data_dir());
  std::vector<std::string> texts;
  for (const diagnostics::Report& report : diagnostics::pending(dir)) {
    texts.push_back(report.message + "\n" + report.detail + report.attachment.value_or(""));
    diagnostics::forget(dir, {report.id});
  }
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(), 0);
  return texts;
}

auto is_one_crash(const std::string& how) {
  return ElementsAre(AllOf(StartsWith("Vemlar ended without a clean exit\n"),
                           HasSubstr("\nhow        " + how + "\n"), HasSubstr(kStartLine)));
}

const std::string kBadAccess = "it crashed: SIGSEGV, a bad memory access";

TEST(Crash, AFatalSignalIsReportedAtTheNextStart) {
  const std::pair<int, std::string> cases[] = {
      {SIGSEGV, kBadAccess},
      {SIGABRT,
       "it crashed: SIGABRT, an abort (a failed check, often an uncaught exception in macOS's own "
       "code)"},
      {SIGKILL,
       "no crash signal was caught: it was force-quit, killed, or ended by the system (none of "
       "those can be caught)"},
  };
  for (const auto& [number, how] : cases) {
    test::Agent agent;
    ASSERT_TRUE(agent.wait_for_output(kStartLine)) << agent.output();
    agent.signal(number);
    EXPECT_EQ(agent.wait(), -number);
    EXPECT_THAT(next_start_reports(), is_one_crash(how));
  }
}

// JavaScriptCore has signal handlers of its own, which would not run on the spare stack.
TEST(Crash, AStackOverflowIsStillCaughtOnceTheWebViewsAreAtWork) {
  test::DrivenAgent agent;
  ASSERT_TRUE(agent.invoke("test_open_window", {{"label", "notice"}}));
  agent.start(R"(invoke("test_overflow_stack"))", "notice");
  EXPECT_EQ(agent.process().wait(), -SIGSEGV);
  EXPECT_THAT(next_start_reports(), is_one_crash(kBadAccess));
}

TEST(Crash, ARestartAndAnExitAreNone) {
  test::DrivenAgent agent;
  agent.start(R"(invoke("test_restart"))");
  ASSERT_TRUE(test::eventually([&] {
    const std::string output = agent.process().output();
    return output.find(kStartLine) != output.rfind(kStartLine);
  }));
  agent.start(R"(invoke("test_exit"))");
  EXPECT_EQ(agent.process().wait(), 0);
  EXPECT_THAT(next_start_reports(), IsEmpty());
}

TEST(Crash, BeingToldToStopIsNoneAndDoesNotWaitForTheServer) {
  testserver::Organisation org;
  org.server.script("/v1/devices/token", {.fault = testserver::Fault::Hang}, 100);
  platform::SecretServiceKeychain keychain;
  ASSERT_TRUE(upload::store_device_credential(keychain, test::credential_of(org.devices.enrol())));
  // Something to upload, so that a request is hanging when the signal comes.
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  const auto key = queue::keystore::load_or_create_key(keychain).value();
  core::Clock& clock = core::system_clock();
  ASSERT_TRUE(queue::store::QueueStore::open(test::agent_data_dir() / "queue.db", key, clock)
                  .value()
                  .enqueue(queue::ItemKind::SessionClockIn, "{}", clock.wall_ms()));

  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    std::signal(SIGHUP, SIG_DFL);  // The tests may run under nohup.
    test::Agent agent({{"VEMLAR_API_URL", org.server.url()}});
    ASSERT_TRUE(test::eventually([&] { return !org.server.requests().empty(); })) << agent.output();
    agent.signal(number);
    EXPECT_EQ(agent.wait(), 0) << number;
    org.server.forget_requests();
  }
  EXPECT_THAT(next_start_reports(), IsEmpty());
}

TEST(Crash, ALogoutThatTakesTheDisplayFirstIsNone) {
  test::Process display(
      {"sh", "-c", R"(exec Xvfb -displayfd 1 -nolisten tcp -noreset 2>/dev/null)"});
  ASSERT_TRUE(display.wait_for_output("\n"));
  test::Agent agent({{"DISPLAY", ":" + std::string(core::trim(display.output()))}});
  ASSERT_TRUE(agent.wait_for_output(kStartLine)) << agent.output();
  display.signal(SIGTERM);
  EXPECT_EQ(display.wait(), 0);
  EXPECT_EQ(agent.wait(), 1);
  EXPECT_THAT(next_start_reports(), IsEmpty());
}

}  // namespace
}  // namespace vemlar
