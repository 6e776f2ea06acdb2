#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "runtime/autostart.h"
#include "server_commands/start.h"
#include "startup/startup.h"
#include "testing/test_application.h"
#include "upload/credential.h"

namespace vemlar::runtime {
namespace {

TEST(ServerTasks, TheStoredCredentialDecidesWhatStarts) {
  const test::ScopedEnv base("VEMLAR_API_URL", "http://example.com");
  const struct {
    std::optional<std::string> item;
    std::string printed;
    bool enrolled;
    std::string report = {};
  } kCases[] = {
      {std::nullopt, "", false},
      {"{}",
       "vemlar-agent: device credential unreadable, running dormant: "
       "stored device credential is corrupt\n",
       false,
       "Vemlar is running but not recording: the stored sign-in could not be read|"
       "the stored sign-in could not be read\nstored device credential is corrupt"},
      {json::write(upload::DeviceCredential()),
       "vemlar-agent: VEMLAR_API_URL is not https, running dormant (no upload)\n", true},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.printed);
    test::TestApplication agent;
    if (each.item) {
      ASSERT_TRUE(
          agent.keychain.write(upload::kCredentialAccount, *each.item, platform::SecretKind::Text));
    }
    testing::internal::CaptureStderr();
    start_server_tasks(agent.app);
    ensure_autostart(agent.app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), each.printed);
    EXPECT_EQ(autostart::enabled(agent.app), each.enrolled);
    // A refused address stops only the refresh and the upload: the command tasks still start.
    EXPECT_EQ(agent.app.state<reminders::PollNow>().has_value(), each.enrolled);
    agent.app.loop_stop.latch();

    std::string reported;
    for (const auto& report : diagnostics::pending(diagnostics::directory(agent.data_dir.path()))) {
      reported += report.message + "|" + report.detail;
    }
    EXPECT_EQ(reported, each.report);
  }
}

}  // namespace
}  // namespace vemlar::runtime
