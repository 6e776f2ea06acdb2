// The capture loop in the whole agent: from clock-in to clock-out, records reach the test server
// under the granted scopes only.

#include <chrono>
#include <csignal>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/time_format.h"
#include "integration/agent.h"
#include "integration/desk.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;

std::vector<testserver::Intake::Record> of_type(const testserver::Organisation& org,
                                                std::string_view type) {
  std::vector<testserver::Intake::Record> found;
  for (auto& record : org.intake.records()) {
    if (record.fields.value("type", "") == type) found.push_back(std::move(record));
  }
  return found;
}

std::string all_types(const testserver::Organisation& org) {
  std::string types;
  for (const auto& record : org.intake.records()) types += record.fields.value("type", "") + " ";
  return types;
}

TEST(AgentCapture, RecordsWhatIsGrantedFromClockInToClockOut) {
  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  ASSERT_TRUE(upload::store_device_credential(keychain, credential));
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  // Titles are not granted: no record may carry one.
  org.consent.set(credential.device_id, {.granted = {"screenshots", "active_app_name"}});

  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});
  ASSERT_TRUE(eventually([&] { return agent.granted("screenshots"); })) << agent.process().output();
  EXPECT_TRUE(of_type(org, "activity.screenshot.captured").empty());  // Not clocked in yet.

  ASSERT_TRUE(agent.invoke("clock_in")) << agent.process().output();
  ASSERT_TRUE(eventually([&] { return !of_type(org, "activity.screenshot.captured").empty(); }))
      << all_types(org) << agent.process().output();
  const auto shot = of_type(org, "activity.screenshot.captured")[0];
  EXPECT_EQ(shot.fields["image"]["format"], "jpeg");
  EXPECT_EQ(shot.fields["image"]["byteSize"], shot.picture.size());
  EXPECT_TRUE(shot.picture.starts_with("\xff\xd8"));
  EXPECT_GT(shot.fields["monitor"]["widthPx"].get<int>(), 0);

  ASSERT_TRUE(agent.invoke("clock_out")) << agent.process().output();
  const std::string clocked_out = core::format_rfc3339(core::system_clock().wall_ms()).value();
  // Longer than a screenshot interval and a window period, with the upload's own pause.
  std::this_thread::sleep_for(95s);
  for (const auto& record : org.intake.records()) {
    const std::string type = record.fields.value("type", "");
    if (!type.starts_with("activity.session")) {
      EXPECT_LE(record.fields.value("capturedAt", ""), clocked_out) << type;
    }
    EXPECT_FALSE(record.fields.contains("title")) << record.fields.dump();
    EXPECT_NE(type, "activity.idle.sampled");  // Not granted.
  }
}

// A logout, a shutdown or a stop signal while clocked in: the minutes of the open usage block and
// activity window are queued at the exit and reach the server after the next start.
TEST(AgentCapture, AStopWhileClockedInKeepsTheOpenBlockForTheNextStart) {
  const test::Screen screen;
  test::install_desktop_file("scribe", "Scribe", "Scribe");
  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  ASSERT_TRUE(upload::store_device_credential(keychain, credential));
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  org.consent.set(credential.device_id,
                  {.granted = {"active_app_name", "idle_activity_level", "screenshots"},
                   .fields = {{"ingestTypes", {"activity.app.used"}}}});
  const test::ClientWindow notes("Scribe", "Quarterly notes", {{20, 40}, {760, 560}});

  std::string stopped_at;
  {
    test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});
    ASSERT_TRUE(eventually([&] { return agent.granted("screenshots"); }))
        << agent.process().output();
    // In front of the agent's own window, which opened with the agent.
    notes.activate();
    ASSERT_TRUE(eventually([] { return test::front_class() == "Scribe"; }));
    ASSERT_TRUE(agent.invoke("clock_in")) << agent.process().output();
    // The tick that takes the first screenshot has sampled the front application before it, so
    // the open block holds a sample from then on; its five minutes are far from over.
    ASSERT_TRUE(eventually([&] { return !of_type(org, "activity.screenshot.captured").empty(); }))
        << all_types(org) << agent.process().output();
    agent.process().signal(SIGTERM);
    ASSERT_EQ(agent.process().wait(), 0) << agent.process().output();
    // What the next run records is later than this.
    stopped_at = core::format_rfc3339(core::system_clock().wall_ms()).value();
  }

  test::DrivenAgent again({{"VEMLAR_API_URL", org.server.url()}});
  const auto before_the_stop = [&](std::string_view type, std::string_view app = {}) {
    for (const auto& record : of_type(org, type)) {
      if (record.fields.value("capturedAt", "") <= stopped_at &&
          (app.empty() || record.fields.value("appName", "") == app)) {
        return record.fields;
      }
    }
    return json::Value();
  };
  ASSERT_TRUE(eventually([&] {
    return !before_the_stop("activity.app.used", "Scribe").is_null() &&
           !before_the_stop("activity.idle.sampled").is_null();
  })) << all_types(org)
      << again.process().output();
  EXPECT_GE(before_the_stop("activity.app.used", "Scribe")["sampleCount"].get<int>(), 1);
  // Cut short by the stop: the whole windows of five minutes come from ticks, not from exits.
  const json::Value activity = before_the_stop("activity.idle.sampled");
  EXPECT_LT(activity["windowSeconds"].get<int>(), 300) << activity.dump();
}

}  // namespace
}  // namespace vemlar
