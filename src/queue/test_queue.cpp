#include "queue/test_queue.h"

#include <fmt/format.h>

#include "core/panic.h"
#include "queue/schema.h"

namespace vemlar::test {

std::vector<OutboxRow> outbox_rows(const std::filesystem::path& path,
                                   const queue::keystore::Key& key) {
  auto db = queue::store::connect(path, key);
  VEMLAR_CHECK(db.has_value());
  const auto found = db->rows<std::string, std::string, std::string, int64_t, int64_t, int64_t,
                              int64_t, std::string>(
      "SELECT o.id, o.kind, p.payload, o.created_at, o.attempts, o.next_attempt_at, "
      "o.leased_until, o.last_error FROM outbox o LEFT JOIN outbox_payload p USING (payload_row) "
      "ORDER BY o.rowid");
  VEMLAR_CHECK(found.has_value());
  std::vector<OutboxRow> rows;
  for (const auto& [id, kind, payload, created_at, attempts, gate, lease, error] : *found) {
    rows.push_back({core::Uuid::parse(id).value_or(core::Uuid{}), kind, payload, created_at,
                    attempts, gate, lease, error});
  }
  return rows;
}

void alter_queue(const std::filesystem::path& path, const std::string& sql) {
  auto db = queue::store::connect(path, kQueueKey);
  VEMLAR_CHECK(db.has_value());
  if (const auto done = db->script(sql); !done) core::panic(done.error().message);
}

void fill_queue(const std::filesystem::path& path, int64_t count, int64_t payload_bytes) {
  alter_queue(path, fmt::format(R"sql(
    PRAGMA journal_mode = OFF;
    PRAGMA synchronous = OFF;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT {0})
    INSERT INTO outbox (id, kind, created_at, payload_bytes, payload_row)
    SELECT printf('00000000-0000-7000-8000-%012x', i), 'app_usage', i, {1}, i FROM n;
    INSERT INTO outbox_payload (payload_row, payload) SELECT payload_row, zeroblob({1}) FROM outbox;
    INSERT OR IGNORE INTO row_clock (id, off_ms, err_s) SELECT id, 0, 0 FROM outbox;)sql",
                                count, payload_bytes));
}

void fill_queue_with(const std::filesystem::path& path, int64_t count, queue::ItemKind kind,
                     std::string_view payload, int64_t captured_at) {
  auto db = queue::store::connect(path, kQueueKey);
  VEMLAR_CHECK(db.has_value());
  const int64_t first =
      db->value<int64_t>("SELECT coalesce(max(payload_row), 0) FROM outbox").value();
  const auto done = db->transaction([&]() -> queue::sqlite::Result<void> {
    VEMLAR_TRY(db->run(
        "WITH RECURSIVE n(i) AS (SELECT ?1 + 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 + ?2) "
        "INSERT INTO outbox_payload (payload_row, payload) SELECT i, ?3 FROM n",
        {first, count, queue::sqlite::Blob{payload}}));
    VEMLAR_TRY(db->run(
        "WITH RECURSIVE n(i) AS (SELECT ?1 + 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 + ?2) "
        "INSERT INTO outbox (id, kind, created_at, payload_bytes, payload_row) "
        "SELECT printf('00000000-0000-7000-8000-%012x', i), ?3, ?5 + i, ?4, i FROM n",
        {first, count, queue::text(kind), std::ssize(payload), captured_at}));
    VEMLAR_TRY(
        db->run("INSERT OR IGNORE INTO row_clock (id, off_ms, err_s) SELECT id, 0, 0 FROM outbox"));
    return {};
  });
  if (!done) core::panic(done.error().message);
}

BareReader::BareReader(const std::filesystem::path& path)
    : db_(queue::store::connect(path, kQueueKey).value()) {}

std::chrono::duration<double> BareReader::read_next(size_t limit, int64_t byte_budget) {
  const auto next = db_.rows<std::string, int64_t>(
      "SELECT id, payload_bytes FROM outbox WHERE leased_until = 0 "
      "ORDER BY created_at, rowid LIMIT ?1",
      {static_cast<int64_t>(limit)});
  std::vector<std::string> ids;
  int64_t bytes = 0;
  for (const auto& [id, length] : next.value()) {
    bytes += length;
    if (!ids.empty() && bytes > byte_budget) break;
    ids.push_back(id);
  }
  const auto began = std::chrono::steady_clock::now();
  const auto read = db_.transaction([&]() -> queue::sqlite::Result<void> {
    for (const std::string& id : ids) {
      const auto payload = db_.value<std::string>(
          "SELECT p.payload FROM outbox o JOIN outbox_payload p USING (payload_row) "
          "WHERE o.id = ?1",
          {id});
      VEMLAR_CHECK(payload.has_value() && !payload->empty());
    }
    return {};
  });
  VEMLAR_CHECK(read.has_value());
  return std::chrono::steady_clock::now() - began;
}

std::string first_version_payload(int64_t number, int64_t payload_bytes) {
  return fmt::format("{:08}", number) + std::string(static_cast<size_t>(payload_bytes), '0');
}

void make_first_version_queue(const std::filesystem::path& path, int64_t count,
                              int64_t payload_bytes) {
  auto db = queue::sqlite::Connection::open(path);
  VEMLAR_CHECK(db.has_value());
  const auto done = db->script(fmt::format(R"sql(
    PRAGMA key = "x'{0:02x}'";
    PRAGMA auto_vacuum = INCREMENTAL;
    PRAGMA journal_mode = WAL;
    CREATE TABLE outbox (
      id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload BLOB NOT NULL,
      payload_schema INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL,
      attempts INTEGER NOT NULL DEFAULT 0, next_attempt_at INTEGER NOT NULL DEFAULT 0,
      leased_until INTEGER NOT NULL DEFAULT 0, last_error TEXT);
    CREATE INDEX ix_outbox_ready ON outbox (next_attempt_at, leased_until);
    CREATE TABLE last_consent (id INTEGER PRIMARY KEY CHECK (id = 1), body TEXT NOT NULL,
                               fetched_at INTEGER NOT NULL);
    CREATE TABLE row_clock (id TEXT PRIMARY KEY, off_ms INTEGER NOT NULL, err_s INTEGER)
      WITHOUT ROWID;
    CREATE TRIGGER row_clock_goes AFTER DELETE ON outbox
    BEGIN DELETE FROM row_clock WHERE id = OLD.id; END;
    CREATE TABLE done_once (name TEXT PRIMARY KEY) WITHOUT ROWID;
    INSERT INTO done_once VALUES ('second_chance');
    PRAGMA user_version = 1;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT {1})
    INSERT INTO outbox (id, kind, payload, created_at)
    SELECT printf('00000000-0000-7000-8000-%012x', i), 'screenshot',
           CAST(printf('%08d', i) || substr(hex(zeroblob({2})), 1, {2}) AS BLOB), i FROM n;
    INSERT INTO row_clock (id, off_ms, err_s) SELECT id, 0, 0 FROM outbox;)sql",
                                           fmt::join(kQueueKey, ""), count, payload_bytes));
  if (!done) core::panic(done.error().message);
}

TestQueue::TestQueue(core::Clock& clock) : clock_(clock) { open(); }

void TestQueue::open() {
  auto store = queue::store::QueueStore::open(path(), kQueueKey, clock_);
  VEMLAR_CHECK(store.has_value());
  handle_ = queue::actor::Queue::spawn(std::move(*store)).value();
}

}  // namespace vemlar::test
