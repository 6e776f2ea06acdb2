#include "queue/schema.h"

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/files.h"
#include "core/manual_clock.h"
#include "queue/test_queue.h"

namespace vemlar::queue::store {
namespace {

using test::kQueueKey;
using test::OutboxRow;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using Kind = StoreError::Kind;

class QueueFile : public ::testing::Test {
 protected:
  StoreResult<QueueStore> open() { return QueueStore::open(path_, kQueueKey, clock_); }
  std::string bytes() { return core::read_file(path_).value(); }

  template <typename T>
  T query(std::string_view sql) {
    return connect(path_, kQueueKey)->value<T>(sql).value();
  }

  core::ManualClock clock_;
  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "queue.db";
};

// Queues outlive the agent that wrote them, so none of this may drift.
TEST_F(QueueFile, HasTheSchemaAndSettingsOfVersionOne) {
  ASSERT_TRUE(open());
  auto db = connect(path_, kQueueKey).value();

  const std::pair<std::string_view, std::string_view> answers[] = {
      {"PRAGMA user_version", "1"},
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA synchronous", "2"},
      {"PRAGMA auto_vacuum", "2"},
      {"PRAGMA busy_timeout", "5000"},
      {"SELECT group_concat(name) FROM done_once", "second_chance"},
      {"SELECT group_concat(name) FROM sqlite_master WHERE sql IS NOT NULL",
       "outbox,ix_outbox_ready,last_consent,row_clock,row_clock_goes,done_once"},
      {"SELECT sql FROM sqlite_master WHERE name = 'ix_outbox_ready'",
       "CREATE INDEX ix_outbox_ready ON outbox (next_attempt_at, leased_until)"},
  };
  for (const auto& [sql, answer] : answers) EXPECT_EQ(db.value<std::string>(sql), answer) << sql;

  const std::pair<std::string_view, std::string_view> tables[] = {
      {"outbox",
       "id TEXT key, kind TEXT!, payload BLOB!, payload_schema INTEGER!1, created_at INTEGER!, "
       "attempts INTEGER!0, next_attempt_at INTEGER!0, leased_until INTEGER!0, last_error TEXT, "},
      {"last_consent", "id INTEGER key, body TEXT!, fetched_at INTEGER!, "},
      {"row_clock", "id TEXT! key, off_ms INTEGER!, err_s INTEGER, "},
      {"done_once", "name TEXT! key, "},
  };
  for (const auto& [table, expected] : tables) {
    const auto info = db.rows<int64_t, std::string, std::string, int64_t, std::string, int64_t>(
        fmt::format("PRAGMA table_info({})", table));
    std::string columns;
    for (const auto& [place, name, type, not_null, initial, key] : info.value()) {
      columns +=
          fmt::format("{} {}{}{}{}, ", name, type, not_null ? "!" : "", initial, key ? " key" : "");
    }
    EXPECT_EQ(columns, expected);
  }

  constexpr int kConstraintFailed = 19;
  for (const std::string_view ill_typed : {
           "outbox (id, kind, payload, created_at) VALUES (NULL, 'k', x'', 1)",
           "outbox (id, kind, payload, created_at) VALUES ('i', 'k', 'text', 1)",
           "outbox (id, kind, payload, created_at) VALUES ('i', 'k', x'', 'soon')",
           "last_consent VALUES (2, 'body', 1)",
           "row_clock VALUES ('i', 1, 0.5)",
       }) {
    const auto inserted = db.run(fmt::format("INSERT INTO {}", ill_typed));
    EXPECT_TRUE(!inserted && inserted.error().code == kConstraintFailed) << ill_typed;
  }
}

TEST_F(QueueFile, ShowsNothingInTheClearAndOpensWithTheRawKey) {
  {
    QueueStore store = open().value();
    ASSERT_TRUE(store.enqueue(ItemKind::ActiveWindow, "a private title", 1));
    EXPECT_FALSE(core::read_file(dir_ / "queue.db-wal").value().contains("private"));
  }
  for (const char* clear : {"SQLite format 3", "outbox", "private"}) {
    EXPECT_FALSE(bytes().contains(clear)) << clear;
  }
  EXPECT_FALSE(sqlite::Connection::open(path_)->run("SELECT * FROM sqlite_master"));

  auto db = sqlite::Connection::open(path_).value();
  ASSERT_TRUE(db.script("PRAGMA key = \"x'000a27ff" + std::string(56, '0') + "'\""));
  EXPECT_EQ(db.value<std::string>("SELECT payload FROM outbox"), "a private title");
}

TEST_F(QueueFile, OneThatWillNotOpenIsLeftUntouched) {
  ASSERT_TRUE(open());
  test::fill_queue(path_, 100, 100);
  const std::string sound = bytes();

  test::alter_queue(path_, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 2");
  const std::string too_new = bytes();
  const StoreError refusal = open().error();
  EXPECT_EQ(std::pair(refusal.found_version, refusal.known_version), std::pair(2L, 1L));

  ASSERT_TRUE(QueueStore::open(dir_ / "other", keystore::Key{1}, clock_));
  ASSERT_TRUE(sqlite::Connection::open(dir_ / "plain")->script("CREATE TABLE t (c)"));

  const std::tuple<const char*, std::string, Kind> cases[] = {
      {"a later agent's", too_new, Kind::SchemaTooNew},
      {"under another key", core::read_file(dir_ / "other").value(), Kind::WrongKey},
      {"not encrypted", core::read_file(dir_ / "plain").value(), Kind::WrongKey},
      {"no database", std::string(5'000, 'x'), Kind::WrongKey},
      {"first page damaged", std::string(sound).replace(200, 8, "damaged!"), Kind::WrongKey},
      {"cut in the first page", sound.substr(0, 500), Kind::WrongKey},
      {"cut in half", sound.substr(0, sound.size() / 2), Kind::Sqlite},
  };
  for (const auto& [name, content, kind] : cases) {
    SCOPED_TRACE(name);
    test::put_file(path_, content);
    const auto store = open();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, kind) << store.error().cause.message;
    EXPECT_TRUE(bytes() == content);
  }
}

TEST_F(QueueFile, NeedsAPlaceWhereItLasts) {
  path_ = dir_ / "missing" / "queue.db";
  EXPECT_EQ(open().error().kind, Kind::Open);

  path_ = ":memory:";
  const StoreError error = open().error();
  EXPECT_EQ(error.kind, Kind::Config);
  EXPECT_EQ(error.cause.message, "journal_mode fell back to memory, not WAL");
}

TEST_F(QueueFile, OpeningReleasesLeasesAndFarGates) {
  ASSERT_TRUE(open());
  test::fill_queue(path_, 2, 1);
  const int64_t limit = clock_.wall_ms() + 900'000;
  test::alter_queue(
      path_, fmt::format("UPDATE outbox SET leased_until = {0}, next_attempt_at = {0} + rowid - 1",
                         limit));
  ASSERT_TRUE(open());
  const auto released = [](int64_t gate) {
    return AllOf(Field(&OutboxRow::leased_until, 0), Field(&OutboxRow::next_attempt_at, gate));
  };
  EXPECT_THAT(test::outbox_rows(path_), ElementsAre(released(limit), released(0)));
}

TEST_F(QueueFile, DeadLettersGetOneSecondChanceEver) {
  ASSERT_TRUE(open());
  test::fill_queue(path_, 2, 1);
  const std::string wear_out = "UPDATE outbox SET attempts = 18 + rowid, next_attempt_at = 5;";
  const std::string_view states =
      "SELECT group_concat(attempts || '@' || next_attempt_at) FROM outbox";

  test::alter_queue(path_, wear_out + "DROP TABLE done_once");
  ASSERT_TRUE(open());
  EXPECT_EQ(query<std::string>(states), "19@5,0@0");

  test::alter_queue(path_, wear_out);
  ASSERT_TRUE(open());
  EXPECT_EQ(query<std::string>(states), "19@5,20@5");
}

}  // namespace
}  // namespace vemlar::queue::store
