#include "startup/proxy_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "model/consent.h"
#include "model/session.h"
#include "proxy/proxy.h"
#include "queue/test_queue.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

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

// One task takes the child's blocked pages into the queue; a burst beyond the room is dropped,
// counted and told once a minute, not kept in memory or lost without a word.
TEST(BlockedPagesTask, ABurstBeyondTheRoomIsCountedAndToldOnceAMinute) {
  test::TestApplication agent;
  test::TestQueue queue{agent.clock};
  const auto pages = std::make_shared<BlockedPages>(8);
  for (int i = 0; i < 20; ++i) pages->offer({R"({"url":"a"})", 1'000 + i});

  testing::internal::CaptureStderr();
  agent.app.async.spawn(run_blocked_pages(agent.app, queue.handle(), pages));
  ASSERT_TRUE(test::eventually([&] { return queue.rows().size() == 8; }));
  EXPECT_EQ(agent.clock.wait_for_alarms(), 60s);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());  // Not before the minute.
  const auto rows = queue.rows();
  EXPECT_EQ(rows.front().kind, "policy_blocked");
  EXPECT_EQ(rows.front().created_at, 1'000);
  EXPECT_EQ(rows.back().created_at, 1'007);

  testing::internal::CaptureStderr();
  agent.clock.advance(60s);
  EXPECT_EQ(agent.clock.wait_for_alarms(), 60s);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("vemlar-agent: 12 blocked pages were not recorded"));

  // Pages that find room are queued as they come; a minute without drops tells nothing.
  for (int i = 0; i < 5; ++i) pages->offer({R"({"url":"b"})", 2'000 + i});
  ASSERT_TRUE(test::eventually([&] { return queue.rows().size() == 13; }));
  testing::internal::CaptureStderr();
  agent.clock.advance(60s);
  EXPECT_EQ(agent.clock.wait_for_alarms(), 60s);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
  agent.app.loop_stop.latch();
}

}  // namespace
}  // namespace vemlar::runtime
