#include <gmock/gmock.h>

#include "core/files.h"
#include "core/panic.h"
#include "integration/agent.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/test_queue.h"
#include "testing/desktop.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

// An enrolled computer whose earlier run left a record in the queue.
struct LeftInTheQueue {
  LeftInTheQueue() {
    VEMLAR_CHECK(
        upload::store_device_credential(keychain, test::credential_of(org.devices.enrol())));
    VEMLAR_CHECK(core::create_private_directory(test::agent_data_dir()));
    core::Clock& clock = core::system_clock();
    id = queue::store::QueueStore::open(path, key, clock)
             .value()
             .enqueue(queue::ItemKind::SessionClockIn, "{}", clock.wall_ms())
             .value();
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const queue::keystore::Key key = queue::keystore::load_or_create_key(keychain).value();
  const std::filesystem::path path = test::agent_data_dir() / "queue.db";
  core::Uuid id;
};

TEST(WholeAgent, SendsWhatAnEarlierRunLeftInTheQueue) {
  LeftInTheQueue left;

  test::Agent agent({{"VEMLAR_API_URL", left.org.server.url()}});

  ASSERT_TRUE(test::eventually([&] { return !left.org.intake.ids().empty(); })) << agent.output();
  EXPECT_TRUE(test::eventually([&] { return test::outbox_rows(left.path, left.key).empty(); }));
  EXPECT_THAT(left.org.intake.ids(), testing::ElementsAre(left.id));
}

TEST(WholeAgent, StartsProperlyOnceAKeyringLockedAtLoginIsUnlocked) {
  LeftInTheQueue left;
  test::lock_keyring();

  test::Agent agent({{"VEMLAR_API_URL", left.org.server.url()}});
  ASSERT_TRUE(agent.wait_for_output("keyring locked, waiting for it to be unlocked"))
      << agent.output();
  EXPECT_THAT(agent.output(), testing::HasSubstr("queue unavailable, running dormant"));
  EXPECT_THAT(left.org.intake.ids(), testing::IsEmpty());

  test::unlock_keyring();
  ASSERT_TRUE(test::eventually([&] { return !left.org.intake.ids().empty(); })) << agent.output();
  EXPECT_THAT(left.org.intake.ids(), testing::ElementsAre(left.id));
  EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace vemlar
