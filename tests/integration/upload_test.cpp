#include <gmock/gmock.h>

#include <csignal>
#include <variant>

#include "core/files.h"
#include "core/panic.h"
#include "enrol/enrol.h"
#include "integration/agent.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/test_queue.h"
#include "testing/desktop.h"
#include "testing/process.h"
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

// The local server as the README has a person run it, keeping its state in a folder of its own.
class TestServerProgram {
 public:
  explicit TestServerProgram(const std::filesystem::path& state, const std::string& port = "0")
      : program_({test::program_path("vemlar-testserver"), port, "--state", state.string()}) {
    const std::string lead = "VEMLAR_API_URL=";
    VEMLAR_CHECK(program_.wait_for_output(lead));
    url = rest_of_line(lead);
  }

  // After `lead`, in the last line that has it.
  std::string rest_of_line(std::string_view lead) {
    VEMLAR_CHECK(program_.wait_for_output(lead));
    const std::string output = program_.output();
    const size_t begin = output.rfind(lead) + lead.size();
    return output.substr(begin, output.find('\n', begin) - begin);
  }

  std::string port() const { return url.substr(url.rfind(':') + 1); }
  test::Process& process() { return program_; }

  std::string url;

 private:
  test::Process program_;
};

TEST(WholeAgent, StaysEnrolledWithItsQueueThroughARestartOfTheTestServer) {
  const test::TempDir state;
  std::optional<TestServerProgram> server(std::in_place, state.path());
  const std::string email = "ada@example.com";
  ASSERT_TRUE(enrol::start(server->url, {email}));
  const auto step =
      enrol::verify(server->url, {email, server->rest_of_line("\"" + email + "\" is ")});
  ASSERT_TRUE(step);
  const auto credential =
      enrol::confirm(server->url, {std::get<enrol::EnrolOffer>(*step).ticket, {}, {}}, "Desk");
  ASSERT_TRUE(credential) << credential.error();
  platform::SecretServiceKeychain keychain;
  ASSERT_TRUE(upload::store_device_credential(keychain, *credential));

  // What the agent queued while the server was away.
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  const auto key = queue::keystore::load_or_create_key(keychain).value();
  core::Clock& clock = core::system_clock();
  ASSERT_TRUE(queue::store::QueueStore::open(test::agent_data_dir() / "queue.db", key, clock)
                  .value()
                  .enqueue(queue::ItemKind::SessionClockIn, "{}", clock.wall_ms()));
  const std::string port = server->port();
  server->process().signal(SIGTERM);
  server->process().wait();
  server.emplace(state.path(), port);

  test::Agent agent({{"VEMLAR_API_URL", server->url}});
  const std::string arrived =
      "Received batch (1) from computer " + credential->device_id.to_string() + ": 1 accepted";
  EXPECT_TRUE(server->process().wait_for_output(arrived))
      << server->process().output() << agent.output();
  EXPECT_TRUE(upload::load_device_credential(keychain).value().has_value());
}

}  // namespace
}  // namespace vemlar
