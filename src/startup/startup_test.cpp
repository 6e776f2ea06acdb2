#include "startup/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "consent/unattended.h"
#include "model/consent.h"
#include "model/session.h"
#include "testing/test_application.h"

namespace vemlar::runtime {
namespace {

TEST(StartUp, RestoresTheSessionAndTheUnattendedSwitch) {
  test::TestApplication agent;
  // Without a break: the start-up ends a break left open in the background, which would race the
  // check below.
  const int64_t now = agent.app.clock.wall_ms();
  const session::SessionState clocked_in = {now - 2000, std::nullopt, true};
  session::persist::save(agent.data_dir.path(), clocked_in);
  test::put_file(agent.data_dir / "remote-control.json", R"({"unattended": true})");

  spawn_agent_loops(agent.app);
  EXPECT_EQ(agent.app.state<session::SharedSession>().value().get(), clocked_in);
  EXPECT_TRUE(unattended::ALLOWED.exchange(false));
  EXPECT_TRUE(agent.app.state<pipeline::SharedGate>());
}

TEST(ApiBaseUrl, IsTheVariableUnchangedWhenThatHoldsText) {
  for (const std::optional<std::string>& unusable :
       std::vector<std::optional<std::string>>{std::nullopt, "", "https://\xff"}) {
    const test::ScopedEnv variable("VEMLAR_API_URL", unusable);
    EXPECT_THAT(api_base_url(), testing::MatchesRegex("https://.+/api/vemlar"));
  }
  const test::ScopedEnv variable("VEMLAR_API_URL", " anything/");
  EXPECT_EQ(api_base_url(), " anything/");
}

}  // namespace
}  // namespace vemlar::runtime
