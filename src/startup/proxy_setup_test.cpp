#include "startup/proxy_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "model/consent.h"
#include "model/session.h"
#include "proxy/proxy.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ContainsRegex;

// The credential task against the test server, with the stand-in program as the child.
TEST(ProxyTask, HandsOverTheCredentialFirstAndSyncsOnlyAfterItsPeriod) {
  testserver::Organisation org;
  const test::ScopedEnv base("VEMLAR_API_URL", org.server.url());
  const test::TempDir scratch;
  const test::ScopedEnv log("VEMLAR_FAKEPROXY_LOG", (scratch / "log").string());
  test::TestApplication agent;
  auto supervisor = std::make_shared<proxy::Supervisor>(
      [] { return std::filesystem::path(test::program_path("vemlar-fakeproxy")); });
  agent.app.manage(supervisor);
  // Working time with the scope: the first sync starts the child.
  agent.app.manage(pipeline::SharedGate(consent::ConsentGate::from_scopes({"network_policy"})));
  agent.app.manage(session::SharedSession(
      session::SessionState{.since_ms = agent.clock.wall_ms(), .clocked_in = true}));

  start_proxy_task(agent.app, test::credential_of(org.devices.enrol()));
  ASSERT_TRUE(test::eventually([&] { return !org.server.requests("/v1/devices/token").empty(); }));
  // Asleep until its next pass, having started nothing.
  EXPECT_EQ(agent.clock.wait_for_alarms(), 300s);
  EXPECT_EQ(supervisor->child_pid(), std::nullopt);

  agent.clock.advance(300s);
  ASSERT_TRUE(test::eventually([&] {
    return core::read_file(scratch / "log").value_or("").find("/resolver-token") !=
           std::string::npos;
  }));
  std::vector<std::string> requests;
  const std::string text = core::read_file(scratch / "log").value_or("");
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = core::pop_field(rest, '\n');
    if (line.starts_with("request ")) requests.emplace_back(line.substr(8, line.find(" auth") - 8));
  }
  // One sync: the stored credential follows the enforcement at once.
  EXPECT_THAT(requests, ElementsAre("POST /enforce", "POST /resolver-token"));
  EXPECT_THAT(text, ContainsRegex(R"(body=\{"token":"[^"]+"\})"));
  supervisor->stop();
}

}  // namespace
}  // namespace vemlar::runtime
