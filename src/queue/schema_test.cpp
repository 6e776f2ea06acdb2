#include "queue/schema.h"

#include <sys/stat.h>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/files.h"
#include "core/manual_clock.h"
#include "queue/test_queue.h"

namespace vemlar::queue::store {
namespace {

namespace fs = std::filesystem;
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
TEST_F(QueueFile, HasTheSchemaAndSettingsOfVersionTwo) {
  ASSERT_TRUE(open());
  auto db = connect(path_, kQueueKey).value();

  const std::pair<std::string_view, std::string_view> answers[] = {
      {"PRAGMA user_version", "2"},
      {"PRAGMA page_size", "4096"},
      {"PRAGMA secure_delete", "1"},
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA synchronous", "2"},
      {"PRAGMA auto_vacuum", "2"},
      {"PRAGMA busy_timeout", "5000"},
      {"SELECT group_concat(name) FROM done_once", "second_chance"},
      {"SELECT group_concat(name) FROM sqlite_master WHERE sql IS NOT NULL",
       "outbox,ix_outbox_ready,outbox_payload,outbox_payload_goes,last_consent,row_clock,"
       "row_clock_goes,blob_ref,blob_ref_goes,done_once"},
      {"SELECT sql FROM sqlite_master WHERE name = 'ix_outbox_ready'",
       "CREATE INDEX ix_outbox_ready ON outbox (next_attempt_at, leased_until)"},
  };
  for (const auto& [sql, answer] : answers) EXPECT_EQ(db.value<std::string>(sql), answer) << sql;

  const std::pair<std::string_view, std::string_view> tables[] = {
      {"outbox",
       "id TEXT key, kind TEXT!, payload_schema INTEGER!1, created_at INTEGER!, "
       "attempts INTEGER!0, next_attempt_at INTEGER!0, leased_until INTEGER!0, last_error TEXT, "
       "payload_bytes INTEGER!, payload_row INTEGER!, "},
      {"outbox_payload", "payload_row INTEGER key, payload BLOB!, "},
      {"last_consent", "id INTEGER key, body TEXT!, fetched_at INTEGER!, "},
      {"row_clock", "id TEXT! key, off_ms INTEGER!, err_s INTEGER, "},
      {"blob_ref", "id TEXT! key, ref TEXT!, "},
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
           "outbox VALUES (NULL, 'k', 1, 1, 0, 0, 0, NULL, 0, 1)",
           "outbox VALUES ('i', 'k', 1, 'soon', 0, 0, 0, NULL, 0, 1)",
           "outbox VALUES ('i', 'k', 1, 1, 0, 0, 0, NULL, -1, 1)",
           "outbox VALUES ('i', 'k', 1, 1, 0, 0, 0, NULL, 0, 'row')",
           "outbox_payload VALUES (1, 'text')",
           "last_consent VALUES (2, 'body', 1)",
           "row_clock VALUES ('i', 1, 0.5)",
           "blob_ref VALUES ('i', 1)",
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
  ASSERT_TRUE(db.script("PRAGMA key = \"x'000a27ff" + std::string(56, '0') +
                        "'\"; PRAGMA cipher_page_size = 4096"));
  EXPECT_EQ(db.value<std::string>("SELECT payload FROM outbox_payload"), "a private title");
}

TEST_F(QueueFile, OneThatWillNotOpenIsLeftUntouched) {
  ASSERT_TRUE(open());
  test::fill_queue(path_, 100, 100);
  const std::string sound = bytes();

  test::alter_queue(path_, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 3");
  const std::string too_new = bytes();
  const StoreError refusal = open().error();
  EXPECT_EQ(std::pair(refusal.found_version, refusal.known_version), std::pair(3L, 2L));

  // Of either format: one that would be written anew is not touched either.
  const fs::path first = dir_ / "first";
  test::make_first_version_queue(first, 3, 10);
  const std::string first_bytes = core::read_file(first).value();
  EXPECT_EQ(QueueStore::open(first, keystore::Key{1}, clock_).error().kind, Kind::WrongKey);
  EXPECT_TRUE(core::read_file(first) == first_bytes);
  EXPECT_FALSE(fs::exists(first.native() + ".new"));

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

TEST_F(QueueFile, IsItsOwnersAloneWithItsLog) {
  const auto modes = [&] {
    std::string found;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat status {};
      found += stat((path_.native() + suffix).c_str(), &status) == 0
                   ? fmt::format("{:o} ", status.st_mode & 0777)
                   : "none ";
    }
    return found;
  };
  {
    QueueStore store = open().value();
    ASSERT_TRUE(store.enqueue(ItemKind::AppUsage, "x", 1));
    EXPECT_EQ(modes(), "600 600 600 ");
  }
  // As an earlier agent left them.
  test::put_file(path_.native() + "-wal", "");
  test::put_file(path_.native() + "-shm", "");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(chmod((path_.native() + suffix).c_str(), 0644), 0);
  }
  QueueStore store = open().value();
  ASSERT_TRUE(store.enqueue(ItemKind::AppUsage, "x", 1));
  EXPECT_EQ(modes(), "600 600 600 ");
}

// Written by the agent before payloads had a table of their own, and then killed, so that its
// records are still in the log: "queue.db" holds only its first page.
TEST_F(QueueFile, OneOfTheFirstVersionIsWrittenAnewAndLosesNothing) {
  const fs::path old = fs::path(VEMLAR_QUEUE_TESTDATA) / "old_queue";
  fs::copy_file(old / "queue.db", path_);
  fs::copy_file(old / "queue.db-wal", path_.native() + "-wal");

  QueueStore store = open().value();
  EXPECT_EQ(query<int64_t>("PRAGMA user_version"), 2);
  EXPECT_EQ(query<int64_t>("PRAGMA page_size"), kPageSize);
  EXPECT_FALSE(fs::exists(path_.native() + ".new"));

  const std::string shot = R"({"dataBase64":")" + std::string(20'000, 'A') + R"("})";
  const auto row = [](const char* id, const char* kind, std::string payload, int64_t created_at,
                      int64_t attempts, const char* error) {
    return OutboxRow{
        core::Uuid::parse(id).value(), kind, std::move(payload), created_at, attempts, 0, 0, error};
  };
  std::vector<OutboxRow> rows = test::outbox_rows(path_);
  ASSERT_EQ(rows.size(), 5U);
  for (OutboxRow& failed : std::span(rows).last(2)) {
    EXPECT_GT(std::exchange(failed.next_attempt_at, 0), 0);  // Gates long since passed.
  }
  EXPECT_THAT(
      rows,
      ElementsAre(
          row("01a2c071-ad45-70d0-bfb7-e2c91ba48b1a", "active_window",
              R"({"appName":"Mail","title":"Inbox"})", 1'000, 0, ""),
          row("01a2c071-ad45-70d0-bfb7-e2ca47306e6e", "screenshot", shot, 2'000, 0, ""),
          row("01a2c071-ad46-7184-a0a1-e94c88317e29", "session_clock_in", "{}", 3'000, 0, ""),
          row("01a2c071-ad46-7184-a0a1-e94d4c1dc55e", "usb_device", "dead", 4'000, 20, "rejected"),
          row("01a2c071-ad58-7021-9a48-fb48963aacc9", "app_usage", std::string("\0\xff", 2), 5'000,
              1, "offline")));
  int64_t bytes = 0;
  for (const OutboxRow& each : rows) bytes += std::ssize(each.payload);
  EXPECT_EQ(store.total_bytes(), bytes);
  EXPECT_EQ(store.last_consent().value(), (KeptConsent{R"({"apiVersion":"v1"})", 1'234}));

  // Everything but the dead letter drains, and the clocks settled then travel with the records.
  const auto items =
      store.lease_where(LeaseFilter::any(), 100, INT64_MAX, 1'000, clock_.wall_ms()).value();
  std::vector<std::optional<int64_t>> errors;
  std::vector<std::string> payloads;
  std::vector<core::Uuid> ids;
  for (const QueuedItem& item : items) {
    errors.push_back(item.clock_err_s);
    payloads.push_back(item.payload);
    ids.push_back(item.id);
  }
  EXPECT_THAT(errors, ElementsAre(3, 3, 3, std::nullopt));
  EXPECT_THAT(payloads,
              ElementsAre(rows[0].payload, rows[1].payload, rows[2].payload, rows[4].payload));
  ASSERT_TRUE(store.confirm(ids));
  EXPECT_EQ(store.depth(), 1);
  EXPECT_EQ(store.dead_letter_depth(), 1);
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
