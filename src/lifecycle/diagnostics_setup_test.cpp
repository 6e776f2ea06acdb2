#include "lifecycle/diagnostics_setup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "model/greeting.h"
#include "model/link.h"
#include "model/session.h"
#include "model/update.h"
#include "platform/fake/fake_screen_permission.h"
#include "startup/startup.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::runtime {
namespace {

class DiagnosticsLog : public testing::Test, public test::TestApplication {
 protected:
  // Gives what it printed.
  std::string start() {
    testing::internal::CaptureStderr();
    write_diagnostics(app);
    return testing::internal::GetCapturedStderr();
  }

  const test::ScopedEnv url_{"VEMLAR_API_URL", "https://org.example/api"};
  const std::string sensors_ =
      "  screen_recording=true  displays=1  window[failed: no active window]  "
      "desktop[x11 idle=xscreensaver lock=logind]  ";
  const std::string first_line_ = "1767225600  version=0.11.0  enrolled=false" + sensors_ +
                                  "session[clocked_in=false paused=false]  "
                                  "server[https://org.example/api from VEMLAR_API_URL]  "
                                  "exe=/opt/vemlar/vemlar-agent\n";
};

TEST_F(DiagnosticsLog, GainsOneLineAtEachStart) {
  start();
  ASSERT_TRUE(upload::store_device_credential(keychain, {}));
  session::persist::save(data_dir.path(),
                         {.since_ms = 1, .paused_since_ms = 2, .clocked_in = true});
  computer.facts.executable_path.reset();
  clock.set_wall_ms(0);
  start();
  EXPECT_EQ(core::read_file(data_dir / "diagnostics.log"),
            first_line_ + "?  version=0.11.0  enrolled=true" + sensors_ +
                "session[clocked_in=true paused=true]  "
                "server[https://org.example/api from VEMLAR_API_URL]  exe=?\n");
}

TEST_F(DiagnosticsLog, NamesTheServerTheAgentUses) {
  const struct {
    std::optional<std::string> url;
    std::string server;
  } cases[] = {
      {"http://127.0.0.1:8787", "server[http://127.0.0.1:8787 from VEMLAR_API_URL]  "},
      {"not a url", "server[not a url from VEMLAR_API_URL, refused]  "},
      {"http://org.example/api", "server[http://org.example/api from VEMLAR_API_URL, refused]  "},
      {"https://org.example/\napi",
       "server[https://org.example/?api from VEMLAR_API_URL, refused]  "},
      {"https://ana:secret@org.example/api",
       "server[https://***@org.example/api from VEMLAR_API_URL, refused]  "},
      {std::nullopt, "server[{} built in]  "},
      {"", "server[{} built in]  "},
  };
  for (const auto& [url, server] : cases) {
    const test::ScopedEnv given("VEMLAR_API_URL", url);
    const std::string line = start();
    EXPECT_NE(line.find(fmt::format(fmt::runtime(server), api_base_url())), std::string::npos)
        << line;
  }
}

TEST_F(DiagnosticsLog, TellsWhatTheFrontWindowLetsTheAgentRead) {
  sensing.windows.window_counts = {
      .windows = 4, .ordinary = 3, .front_process = 2, .front_titled = 1};
  const struct {
    std::optional<std::string> title;
    bool may_capture;
    std::string_view probe;
  } cases[] = {
      {"Caf\xc3\xa9", true,
       "screen_recording=true  displays=1  "
       "window[readable=yes title=5chars windows=4 layer0=3 mine=2 titled=1]"},
      {std::nullopt, true,
       "screen_recording=true  displays=1  "
       "window[readable=yes title=none windows=4 layer0=3 mine=2 titled=1]"},
      {"Secret", false,
       "screen_recording=false  displays=1  "
       "window[readable=yes title=none windows=4 layer0=3 mine=2 titled=1]"},
  };
  for (const auto& [title, may_capture, probe] : cases) {
    sensing.windows.shown = {{.app_name = "Editor", .title = title}};
    sensing.windows.capture_permitted = may_capture;
    const std::string line = start();
    EXPECT_NE(line.find(probe), std::string::npos) << line;
    EXPECT_EQ(line.find("Editor"), std::string::npos);
  }
  // Where the desktop asks the person, the line tells their answer instead.
  const auto permission = std::make_shared<platform::FakeScreenPermission>();
  app.manage(std::shared_ptr<platform::ScreenPermission>(permission));
  for (const auto permit : {platform::ScreenPermit::NotAsked, platform::ScreenPermit::Waiting,
                            platform::ScreenPermit::Granted, platform::ScreenPermit::Refused}) {
    permission->permit = permit;
    const std::string line = start();
    EXPECT_NE(line.find(fmt::format("  screen_recording={}  displays=1  ", platform::text(permit))),
              std::string::npos)
        << line;
  }
  sensing.windows.error = platform::WindowsError::NoDisplay;
  EXPECT_NE(start().find("window[failed: active-window detection is not supported on this "
                         "platform]"),
            std::string::npos);
  // Where the desktop has yet to load the agent's reader, the line says why, not that it failed.
  sensing.windows.error = platform::WindowsError::ReaderNotLoaded;
  EXPECT_NE(start().find("  window[front window: waiting for the next sign-in]  "),
            std::string::npos);
  sensing.windows.error = platform::WindowsError::ReaderSwitchedOff;
  EXPECT_NE(start().find("  window[front window: user extensions are switched off]  "),
            std::string::npos);
}

TEST_F(DiagnosticsLog, TheLineIsPrintedEvenWhenItCannotBeKept) {
  create_directory(data_dir / "diagnostics.log");
  EXPECT_EQ(start(), "vemlar-agent: " + first_line_ + "\n");
}

TEST(DiagnosticsSender, TellsTheServerOfAnAgentThatHasNoQueue) {
  test::TestApplication agent;
  testserver::Organisation org(agent.clock);
  const test::ScopedEnv url("VEMLAR_API_URL", org.server.url());
  ASSERT_TRUE(
      upload::store_device_credential(agent.keychain, test::credential_of(org.devices.enrol())));
  create_directory(agent.data_dir / "queue.db");

  spawn_agent_loops(agent.app);
  agent.clock.advance(agent.clock.wait_for_alarms().value());
  ASSERT_TRUE(test::eventually([&] { return !org.diagnostics.reports().empty(); }));
  EXPECT_EQ(org.diagnostics.reports()[0]["message"],
            "Vemlar is running but not recording: the offline queue could not be opened");
}

TEST(SharedState, StartUpRegistersWhatTheConsentAnswersFillIn) {
  test::TestApplication agent;
  spawn_agent_loops(agent.app);
  EXPECT_TRUE(agent.app.state<update::SharedUpdate>());
  EXPECT_TRUE(agent.app.state<greeting::SharedGreeting>());
  EXPECT_TRUE(agent.app.state<link::SharedLink>());
}

}  // namespace
}  // namespace vemlar::runtime
