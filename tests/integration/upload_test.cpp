#include <gmock/gmock.h>

#include "core/files.h"
#include "integration/agent.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/test_queue.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

TEST(WholeAgent, SendsWhatAnEarlierRunLeftInTheQueue) {
  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  ASSERT_TRUE(upload::store_device_credential(keychain, test::credential_of(org.devices.enrol())));
  const auto key = queue::keystore::load_or_create_key(keychain).value();
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  const auto path = test::agent_data_dir() / "queue.db";
  core::Clock& clock = core::system_clock();
  const core::Uuid id = queue::store::QueueStore::open(path, key, clock)
                            .value()
                            .enqueue(queue::ItemKind::SessionClockIn, "{}", clock.wall_ms())
                            .value();

  test::Agent agent({{"VEMLAR_API_URL", org.server.url()}});

  ASSERT_TRUE(test::eventually([&] { return !org.intake.ids().empty(); })) << agent.output();
  EXPECT_TRUE(test::eventually([&] { return test::outbox_rows(path, key).empty(); }));
  EXPECT_THAT(org.intake.ids(), testing::ElementsAre(id));
}

}  // namespace
}  // namespace vemlar
