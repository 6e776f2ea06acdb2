#include <gmock/gmock.h>

#include "core/files.h"
#include "core/panic.h"
#include "integration/agent.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/test_queue.h"
#include "testing/desktop.h"
#include "testing/notification_server.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

using testing::ElementsAre;

// An enrolled computer, clocked in an hour ago.
struct ClockedIn {
  ClockedIn() {
    VEMLAR_CHECK(upload::store_device_credential(keychain, credential));
    VEMLAR_CHECK(core::create_private_directory(test::agent_data_dir()));
    session::persist::save(test::agent_data_dir(),
                           {.since_ms = since_ms, .clocked_in = true});
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  testserver::Device device = org.devices.enrol();
  upload::DeviceCredential credential = test::credential_of(device);
  int64_t since_ms = core::system_clock().wall_ms() - 3'600'000;
};

TEST(WholeAgent, ThePhoneClocksThePersonOutAndALinkPollReportsIt) {
  ClockedIn computer;
  const test::NotificationServer notifications;
  computer.org.reminders.queue(
      computer.device.id,
      {{"commands", {{{"id", "phone-1"}, {"kind", "clock_out"}, {"ageSecs", 30}}}},
       {"reminders", {{{"id", 7}, {"title", "Stand-up"}, {"sound", true}}}}});

  const int64_t started_ms = core::system_clock().wall_ms();
  test::Agent agent({{"VEMLAR_API_URL", computer.org.server.url()}});

  ASSERT_TRUE(test::eventually([&] {
    return !session::persist::load(test::agent_data_dir()).clocked_in;
  })) << agent.output();
  ASSERT_TRUE(test::eventually([&] { return notifications.received().size() == 2; }));
  EXPECT_EQ(notifications.received()[0].title, "Stand-up");
  EXPECT_EQ(notifications.received()[0].body, "From Brastel");
  EXPECT_EQ(notifications.received()[1].title, "Clocked out by Tarvik");
  EXPECT_EQ(notifications.received()[1].body, "You checked out on your phone");
  EXPECT_THAT(notifications.sounds(), ElementsAre("message-new-instant", ""));

  // The server's "poll" on the link brings the report long before the minute is up.
  ASSERT_TRUE(test::eventually([&] { return computer.org.link.open() == 1; })) << agent.output();
  computer.org.link.push("poll");
  ASSERT_TRUE(test::eventually([&] { return computer.org.reminders.polls(computer.device.id) == 2; }))
      << agent.output();
  EXPECT_THAT(computer.org.reminders.done(computer.device.id), ElementsAre("", "phone-1.clocked_out"));
  EXPECT_LT(core::system_clock().wall_ms() - started_ms, 60'000);

  // The punch goes to the server as the person's own.
  ASSERT_TRUE(test::eventually([&] { return !computer.org.intake.records().empty(); }))
      << agent.output();
  EXPECT_EQ(computer.org.intake.records().back().fields.value("type", ""),
            "activity.session.clocked_out");
}

}  // namespace
}  // namespace vemlar
