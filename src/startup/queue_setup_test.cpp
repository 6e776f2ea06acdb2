#include "startup/queue_setup.h"

#include <stdexcept>

#include <gmock/gmock.h>

#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "model/session.h"
#include "queue/test_queue.h"
#include "startup/startup.h"
#include "testing/test_application.h"

// The start-up here opens the queue and starts the agent's loops, whose threads draw random bytes
// from OpenSSL; its per-thread generators are freed only in OpenSSL's own exit handler, after the
// leak checker has looked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

namespace vemlar::runtime {
namespace {

namespace fs = std::filesystem;
using queue::keystore::kAccount;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Stores the secret, and then the agent dies.
class FatalKeychain final : public platform::Keychain {
 public:
  explicit FatalKeychain(Keychain& real) : real_(real) {}

  platform::KeychainResult<std::optional<std::string>> read(std::string_view account) override {
    return real_.read(account);
  }
  platform::KeychainResult<void> write(std::string_view account, std::string_view secret,
                                       platform::SecretKind kind) override {
    EXPECT_TRUE(real_.write(account, secret, kind));
    throw std::runtime_error("power cut");
  }
  platform::KeychainResult<void> remove(std::string_view account) override {
    return real_.remove(account);
  }

 private:
  Keychain& real_;
};

class QueueSetup : public ::testing::Test, public test::TestApplication {
 protected:
  std::string_view start() {
    const auto handle = set_up_queue(app);
    return handle ? "started" : text(handle.error());
  }

  // The files of an agent that was killed, its one record still in the write-ahead log.
  void leave_queue_without_its_key() {
    test::TestQueue old(clock);
    ASSERT_TRUE(app.async.block_on(old->enqueue(queue::ItemKind::SessionClockIn, "unsent")));
    fs::copy(old.path().parent_path(), data_dir.path());
  }

  void die_after_storing_a_new_key() {
    FatalKeychain fatal(keychain);
    const Services dying{clock, shell,    tray,        notifier,    login_item,
                         fatal, computer, app.sensing, app.data_dir};
    EXPECT_THROW(std::ignore = set_up_queue(dying), std::runtime_error);
  }

  void expect_set_aside() {
    EXPECT_EQ(start(), "started");
    EXPECT_THAT(test::outbox_rows(path_, queue::keystore::load_key(keychain)->value()), IsEmpty());
    EXPECT_THAT(test::outbox_rows(aside_), ElementsAre(Field(&test::OutboxRow::payload, "unsent")));
    EXPECT_THAT(reports(), ElementsAre(Field(&diagnostics::Report::detail,
                                             HasSubstr(aside_.filename().string()))));
  }

  std::vector<diagnostics::Report> reports() {
    return diagnostics::pending(diagnostics::directory(data_dir.path()));
  }

  const fs::path path_ = data_dir / "queue.db";
  const fs::path aside_ = data_dir / "queue.db.unreadable-1767225600000";
};

TEST_F(QueueSetup, NamesTheStepThatFailed) {
  app.data_dir.reset();
  EXPECT_EQ(start(), "app data dir unavailable");

  test::put_file(data_dir / "file", "");
  app.data_dir = data_dir / "file" / "agent";
  EXPECT_EQ(start(), "could not create the agent data dir");

  app.data_dir = data_dir / "new" / "agent";
  keychain.set_failures({.read = true});
  EXPECT_EQ(start(), "queue key unavailable");
  EXPECT_TRUE(fs::is_empty(*app.data_dir));

  keychain.set_failures({});
  EXPECT_EQ(start(), "started");
}

TEST_F(QueueSetup, StartUpRegistersTheHandle) {
  spawn_agent_loops(app);
  const auto handle = app.state<std::shared_ptr<queue::actor::Queue>>();
  ASSERT_TRUE(handle);
  EXPECT_TRUE(app.async.block_on((*handle)->enqueue(queue::ItemKind::SessionClockIn, "{}")));
  EXPECT_THAT(reports(), IsEmpty());
}

TEST_F(QueueSetup, WithoutAQueueStartUpRegistersNothing) {
  ASSERT_TRUE(keychain.write(kAccount, "too short", platform::SecretKind::Binary));
  spawn_agent_loops(app);
  EXPECT_FALSE(app.state<std::shared_ptr<queue::actor::Queue>>());
  EXPECT_FALSE(app.state<session::SharedSession>());
  EXPECT_EQ(reports().size(), 1U);
}

TEST_F(QueueSetup, AQueueWhoseKeyIsLostIsSetAsideWholeAndOnlyThen) {
  leave_queue_without_its_key();
  expect_set_aside();

  // With its key at hand, a queue that will not open is no case for that.
  fs::remove(aside_);
  test::put_file(path_, "damaged beyond reading");
  EXPECT_EQ(start(), "queue open failed");
  EXPECT_EQ(core::read_file(path_), "damaged beyond reading");
}

TEST_F(QueueSetup, ACrashAfterStoringTheNewKeyIsMadeGoodAtTheNextStart) {
  leave_queue_without_its_key();
  die_after_storing_a_new_key();
  clock.advance(std::chrono::hours(1));
  expect_set_aside();
}

TEST_F(QueueSetup, ACrashHalfWayThroughTheMoveKeepsTheLogWithItsDatabase) {
  leave_queue_without_its_key();
  die_after_storing_a_new_key();
  fs::rename(path_.native() + "-wal", aside_.native() + "-wal");
  clock.advance(std::chrono::hours(1));
  expect_set_aside();
}

TEST_F(QueueSetup, AKeyThatComesBackFindsItsQueueInPlace) {
  leave_queue_without_its_key();
  keychain.set_failures({.write = true});
  EXPECT_EQ(start(), "queue key unavailable");

  keychain.set_failures({});
  ASSERT_TRUE(keychain.write(kAccount, std::string(test::kQueueKey.begin(), test::kQueueKey.end()),
                             platform::SecretKind::Binary));
  EXPECT_EQ(start(), "started");
  EXPECT_EQ(test::outbox_rows(path_).size(), 1U);
  EXPECT_THAT(reports(), IsEmpty());
}

}  // namespace
}  // namespace vemlar::runtime
