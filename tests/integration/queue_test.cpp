// The queue in the agent as it ships, beside WebKitGTK's own SQLite and with a real keyring.

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/schema.h"
#include "queue/test_queue.h"
#include "testing/desktop.h"
#include "testing/tray_host.h"

namespace vemlar {
namespace {

namespace fs = std::filesystem;
using diagnostics::Report;
using test::eventually;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;

class AgentQueue : public testing::Test {
 protected:
  static bool starts_the_queue_thread(const test::Agent& agent) {
    return eventually([&] {
      std::error_code ended;
      const fs::directory_iterator threads(fmt::format("/proc/{}/task", agent.pid()), ended);
      return std::any_of(begin(threads), end(threads), [](const fs::path& thread) {
        return core::read_file(thread / "comm") == "vemlar-queue\n";
      });
    });
  }

  // Only the errors: ending an agent as these tests do is a crash to the next.
  std::vector<Report> errors() const {
    std::vector<Report> reports = diagnostics::pending(diagnostics::directory(dir_));
    std::erase_if(reports,
                  [](const Report& each) { return each.kind != diagnostics::Kind::Error; });
    return reports;
  }

  queue::keystore::Key stored_key() { return queue::keystore::load_key(keychain_)->value(); }

  const fs::path dir_ = test::agent_data_dir();
  const fs::path path_ = dir_ / "queue.db";
  platform::SecretServiceKeychain keychain_;
};

TEST_F(AgentQueue, IsEncryptedThoughThePlainSqliteIsLoadedToo) {
  {
    // The thread starts only once the agent's own connection has named its cipher and has read
    // "synchronous" back as FULL; from outside, neither can be asked of it.
    const test::Agent agent;
    ASSERT_TRUE(starts_the_queue_thread(agent)) << agent.output();
    EXPECT_THAT(core::read_file(fmt::format("/proc/{}/maps", agent.pid())).value(),
                HasSubstr("libsqlite3.so"));
  }
  EXPECT_FALSE(core::read_file(path_).value().starts_with("SQLite format 3"));
  EXPECT_FALSE(queue::sqlite::Connection::open(path_)->run("SELECT * FROM sqlite_master"));

  auto db = queue::store::connect(path_, stored_key()).value();
  EXPECT_NE(db.value<std::string>("PRAGMA cipher_version").value_or(""), "");
  EXPECT_EQ(db.value<int64_t>("PRAGMA synchronous"), 2);
  EXPECT_EQ(db.value<int64_t>("PRAGMA user_version"), 2);

  // Nor does the agent force its older SQLite on WebKitGTK.
  test::Process symbols({"nm", "--dynamic", test::program_path("vemlar-agent")});
  ASSERT_EQ(symbols.wait(), 0);
  EXPECT_THAT(symbols.output(), Not(HasSubstr(" sqlite3_")));
}

TEST_F(AgentQueue, KeepsItsKeyFromStartToStartAndRecoversFromLosingIt) {
  ASSERT_TRUE(starts_the_queue_thread(test::Agent()));
  const queue::keystore::Key first_key = stored_key();
  ASSERT_TRUE(queue::store::QueueStore::open(path_, first_key, core::system_clock())
                  ->enqueue(queue::ItemKind::SessionClockIn, "{}", 1));

  ASSERT_TRUE(starts_the_queue_thread(test::Agent()));
  EXPECT_EQ(test::outbox_rows(path_, stored_key()).size(), 1U);
  EXPECT_TRUE(errors().empty());

  ASSERT_TRUE(keychain_.remove(queue::keystore::kAccount));
  ASSERT_TRUE(starts_the_queue_thread(test::Agent()));
  EXPECT_TRUE(test::outbox_rows(path_, stored_key()).empty());
  EXPECT_THAT(errors(), ElementsAre(Field(&Report::detail, HasSubstr("queue.db.unreadable-"))));
}

// One written before payloads had a table of their own, under the key the keychain holds.
TEST_F(AgentQueue, AnOldQueueIsWrittenAnewAndAStopFoldsItsLogIntoTheFile) {
  constexpr int64_t kRecords = 40;
  constexpr int64_t kPayloadBytes = 5'000;
  const auto& key = test::kQueueKey;
  ASSERT_TRUE(keychain_.write(queue::keystore::kAccount,
                              std::string(reinterpret_cast<const char*>(key.data()), key.size()),
                              platform::SecretKind::Binary));
  ASSERT_TRUE(core::create_private_directory(dir_));
  test::make_first_version_queue(path_, kRecords, kPayloadBytes);
  // Leased when it was last open: the agent releases them as it opens the queue, in its log.
  ASSERT_TRUE(queue::sqlite::Connection::open(path_)->script(fmt::format(
      "PRAGMA key = \"x'{:02x}'\"; UPDATE outbox SET leased_until = 1", fmt::join(key, ""))));

  test::Agent agent;
  ASSERT_TRUE(starts_the_queue_thread(agent)) << agent.output();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = path_.native() + suffix;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait(), 0) << agent.output();

  std::error_code gone;
  const auto log_size = fs::file_size(path_.native() + "-wal", gone);
  EXPECT_TRUE(gone || log_size == 0);
  // The file alone, without whatever is beside it, holds every record.
  const test::TempDir elsewhere;
  fs::copy_file(path_, elsewhere / "queue.db");
  const std::vector<test::OutboxRow> rows = test::outbox_rows(elsewhere / "queue.db");
  ASSERT_EQ(std::ssize(rows), kRecords);
  for (int64_t i = 0; i < kRecords; ++i) {
    EXPECT_EQ(rows[i].payload, test::first_version_payload(i + 1, kPayloadBytes)) << i;
    EXPECT_EQ(rows[i].leased_until, 0) << i;
  }
}

TEST_F(AgentQueue, WithoutASecretServiceTheAgentIsDormantButKeepsItsTrayAndWindows) {
  test::stop_secret_service();
  const test::Screen screen;
  const test::TrayHost tray;
  test::Agent agent;
  ASSERT_TRUE(agent.wait_for_output(
      "vemlar-agent: queue unavailable, running dormant: queue key unavailable\n"))
      << agent.output();

  ASSERT_TRUE(tray.click(1270, 10));
  EXPECT_TRUE(eventually([&] { return screen.shows("tray") && screen.shows("main"); }));
  EXPECT_THAT(
      errors(),
      ElementsAre(AllOf(
          Field(&Report::message,
                "Vemlar is running but not recording: the offline queue could not be opened"),
          Field(&Report::detail, "the offline queue could not be opened\nqueue key unavailable"))));
  EXPECT_FALSE(exists(path_));
}

}  // namespace
}  // namespace vemlar
