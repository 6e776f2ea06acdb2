#include "queue/test_queue.h"

#include <fmt/core.h>

#include "core/panic.h"
#include "queue/schema.h"

namespace vemlar::test {

std::vector<OutboxRow> outbox_rows(const std::filesystem::path& path,
                                   const queue::keystore::Key& key) {
  auto db = queue::store::connect(path, key);
  VEMLAR_CHECK(db.has_value());
  const auto found = db->rows<std::string, std::string, std::string, int64_t, int64_t, int64_t,
                              int64_t, std::string>(
      "SELECT id, kind, payload, created_at, attempts, next_attempt_at, leased_until, "
      "last_error FROM outbox ORDER BY rowid");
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
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT {})
    INSERT INTO outbox (id, kind, payload, created_at)
    SELECT printf('00000000-0000-7000-8000-%012x', i), 'app_usage', zeroblob({}), i FROM n;
    INSERT OR IGNORE INTO row_clock (id, off_ms, err_s) SELECT id, 0, 0 FROM outbox;)sql",
                                count, payload_bytes));
}

TestQueue::TestQueue(core::Clock& clock) : clock_(clock) { open(); }

void TestQueue::open() {
  auto store = queue::store::QueueStore::open(path(), kQueueKey, clock_);
  VEMLAR_CHECK(store.has_value());
  handle_ = queue::actor::Queue::spawn(std::move(*store)).value();
}

}  // namespace vemlar::test
