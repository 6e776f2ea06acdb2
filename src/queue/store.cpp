#include "queue/store.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>

#include <fmt/core.h>

#include "core/json.h"
#include "core/panic.h"
#include "core/random.h"
#include "core/saturating.h"
#include "core/scope_exit.h"
#include "model/clock_error.h"
#include "queue/schema.h"

namespace vemlar::queue::store {
namespace {

#ifdef NDEBUG
constexpr bool kCrossCheckTotals = false;
#else
constexpr bool kCrossCheckTotals = true;
#endif

constexpr int64_t kByteCap = 512 * 1024 * 1024 - 1;

// ?1 is now. A gate or lease more than an hour ahead was set by a clock that has since been put
// back, and counts as passed.
constexpr std::string_view kReady =
    "(next_attempt_at <= ?1 OR next_attempt_at > ?1 + 3600000) AND "
    "(leased_until <= ?1 OR leased_until > ?1 + 3600000)";

// The cap is on the rows of all kinds together, so attendance has room that nothing else can use.
int64_t row_cap(ItemKind kind) {
  const bool attendance = kind == ItemKind::SessionClockIn || kind == ItemKind::SessionClockOut ||
                          kind == ItemKind::SessionPaused || kind == ItemKind::SessionResumed;
  return attendance ? 21'000 : 20'000;
}

int64_t backoff_ms(int64_t attempts) {
  constexpr int64_t kFirstDelayMs = 5'000;
  const int64_t doublings = std::clamp<int64_t>(attempts, 1, 21) - 1;
  const int64_t delay = std::min(kFirstDelayMs << doublings, kLongestBackoffMs);
  return delay + static_cast<int64_t>(core::random_u64() % static_cast<uint64_t>(delay / 2 + 1));
}

// The clause on the kind, and the value of its ?4.
std::pair<std::string_view, std::string_view> kind_clause(LeaseFilter filter) {
  switch (filter.mode) {
    case LeaseFilter::Mode::Any:
      return {"?4 = ''", ""};
    case LeaseFilter::Mode::Only:
      return {"kind = ?4", text(filter.kind)};
    case LeaseFilter::Mode::AllBut:
      return {"kind <> ?4", text(filter.kind)};
  }
  std::unreachable();
}

StoreResult<void> add_up(sqlite::Connection& db, Totals& totals) {
  const auto sums =
      db.row<int64_t, int64_t>("SELECT count(*), coalesce(sum(payload_bytes), 0) FROM outbox");
  if (!sums) return core::fail(sums.error());
  std::tie(totals.rows, totals.bytes) = *sums;
  return {};
}

// For a DELETE that searches the whole outbox anyway, so that adding up again costs no more.
StoreResult<int64_t> delete_rows(sqlite::Connection& db, std::string_view sql,
                                 sqlite::Params params, Totals& totals) {
  const auto deleted = db.run(sql, params);
  if (!deleted) return core::fail(deleted.error());
  if (*deleted > 0) VEMLAR_TRY(add_up(db, totals));
  return *deleted;
}

// Without its payload, which has a table of its own.
StoreResult<QueuedItem> lease_row(sqlite::Connection& db, int64_t rowid, int64_t until) {
  auto row = db.row<std::string, std::string, int64_t, int64_t, int64_t, std::optional<int64_t>,
                    std::optional<std::string>>(
      "SELECT id, kind, payload_schema, created_at, attempts, "
      "(SELECT err_s FROM row_clock c WHERE c.id = outbox.id), "
      "(SELECT ref FROM blob_ref b WHERE b.id = outbox.id) FROM outbox WHERE rowid = ?1",
      {rowid});
  if (!row) return core::fail(row.error());
  std::string id_text;
  QueuedItem item;
  std::tie(id_text, item.kind, item.payload_schema, item.created_at, item.attempts,
           item.clock_err_s, item.blob_ref) = std::move(*row);
  const std::optional<core::Uuid> id = core::Uuid::parse(id_text);
  if (!id) return core::fail(StoreError(StoreError::Kind::BadRowId));
  item.id = *id;
  VEMLAR_TRY(db.run("UPDATE outbox SET leased_until = ?1 WHERE rowid = ?2", {until, rowid}));
  return item;
}

// Nothing when the payload is not a JSON object or has none of the members.
std::optional<std::string> without_members(std::string_view payload,
                                           const std::vector<std::string>& names) {
  auto object = json::parse(payload, json::RepeatedKeys::KeepLast);
  if (!object || !object->is_object()) return std::nullopt;
  size_t removed = 0;
  for (const std::string& name : names) removed += object->erase(name);
  if (removed == 0) return std::nullopt;
  return json::write(*object);
}

// One payload at a time: a kind's pictures can be half a gigabyte.
StoreResult<int64_t> strip_rows(sqlite::Connection& db, std::string_view kind,
                                const std::vector<std::string>& names, Totals& totals) {
  const auto rows =
      db.rows<int64_t, int64_t>("SELECT rowid, payload_row FROM outbox WHERE kind = ?1", {kind});
  if (!rows) return core::fail(rows.error());
  int64_t changed = 0;
  for (const auto& [rowid, payload_row] : *rows) {
    const auto before = db.value<std::string>(
        "SELECT payload FROM outbox_payload WHERE payload_row = ?1", {payload_row});
    if (!before) return core::fail(before.error());
    const std::optional<std::string> after = without_members(*before, names);
    if (!after) continue;
    VEMLAR_TRY(db.run("UPDATE outbox_payload SET payload = ?2 WHERE payload_row = ?1",
                      {payload_row, sqlite::Blob{*after}}));
    VEMLAR_TRY(db.run("UPDATE outbox SET payload_bytes = ?2 WHERE rowid = ?1",
                      {rowid, std::ssize(*after)}));
    totals.bytes += std::ssize(*after) - std::ssize(*before);
    ++changed;
  }
  return changed;
}

}  // namespace

template <typename F>
auto QueueStore::change_outbox(F body) {
  Totals totals = totals_;
  auto outcome = db_.transaction([&] { return body(totals); });
  if (outcome) totals_ = totals;
  if (Totals actual; kCrossCheckTotals && outcome && add_up(db_, actual)) {
    VEMLAR_CHECK(totals_ == actual);
  }
  return outcome;
}

StoreResult<QueueStore> QueueStore::open(const std::filesystem::path& path,
                                         const keystore::Key& key, core::Clock& clock) {
  auto db = connect_upgrading(path, key);
  if (!db) return core::fail(std::move(db.error()));
  VEMLAR_TRY(migrate(*db));
  VEMLAR_TRY(recover(*db, clock.wall_ms()));
  VEMLAR_TRY(side_tables(*db));
  Totals totals;
  VEMLAR_TRY(add_up(*db, totals));
  return QueueStore(std::move(*db), clock, totals);
}

StoreResult<core::Uuid> QueueStore::enqueue(ItemKind kind, std::string_view payload,
                                            int64_t created_at) {
  if (totals_.bytes > kByteCap || totals_.rows >= row_cap(kind)) {
    StoreError full(StoreError::Kind::Full);
    full.rows = totals_.rows;
    full.bytes = totals_.bytes;
    return core::fail(std::move(full));
  }
  const int64_t now = clock_->wall_ms();
  const int64_t offset = core::saturating_sub(now, clock_->steady_ms());
  const core::Uuid id = core::Uuid::v7(now);
  const std::string id_text = id.to_string();
  return change_outbox([&](Totals& totals) -> StoreResult<core::Uuid> {
    VEMLAR_TRY(
        db_.run("INSERT INTO outbox_payload (payload) VALUES (?1)", {sqlite::Blob{payload}}));
    VEMLAR_TRY(
        db_.run("INSERT INTO outbox (id, kind, created_at, payload_bytes, payload_row) "
                "VALUES (?1, ?2, ?3, ?4, ?5)",
                {id_text, text(kind), created_at, std::ssize(payload), db_.last_insert_rowid()}));
    VEMLAR_TRY(db_.run("INSERT INTO row_clock (id, off_ms) VALUES (?1, ?2)", {id_text, offset}));
    totals.rows += 1;
    totals.bytes += std::ssize(payload);
    return id;
  });
}

StoreResult<int64_t> QueueStore::dead_letter_depth() {
  return db_.value<int64_t>("SELECT count(*) FROM outbox WHERE attempts >= ?1", {kMaxAttempts});
}

StoreResult<KindStats> QueueStore::kind_stats(std::string_view kind, int64_t now) {
  const auto row = db_.row<int64_t, int64_t, std::optional<int64_t>>(
      fmt::format("SELECT count(*), coalesce(sum(payload_bytes), 0), min(created_at) "
                  "FROM outbox WHERE {} AND kind = ?2 AND attempts < ?3",
                  kReady),
      {now, kind, kMaxAttempts});
  if (!row) return core::fail(row.error());
  const auto& [count, bytes, oldest] = *row;
  return KindStats{count, bytes, oldest};
}

StoreResult<std::vector<QueuedItem>> QueueStore::lease_where(LeaseFilter filter, size_t limit,
                                                             int64_t byte_budget, int64_t lease_ms,
                                                             int64_t now) {
  return db_.transaction([&]() -> StoreResult<std::vector<QueuedItem>> {
    auto lease = lease_rows(filter, limit, byte_budget, lease_ms, now);
    if (!lease) return core::fail(std::move(lease.error()));
    return fill_payloads(std::move(lease->items));
  });
}

StoreResult<Lease> QueueStore::lease_without_payloads(LeaseFilter filter, size_t limit,
                                                      int64_t byte_budget, int64_t lease_ms,
                                                      int64_t now) {
  return db_.transaction([&] { return lease_rows(filter, limit, byte_budget, lease_ms, now); });
}

StoreResult<std::vector<QueuedItem>> QueueStore::read_payloads(std::vector<QueuedItem> items) {
  return db_.transaction([&] { return fill_payloads(std::move(items)); });
}

StoreResult<Lease> QueueStore::lease_rows(LeaseFilter filter, size_t limit, int64_t byte_budget,
                                          int64_t lease_ms, int64_t now) {
  const auto kinds = kind_clause(filter);
  const auto row_limit =
      static_cast<int64_t>(std::min<size_t>(limit, std::numeric_limits<int64_t>::max()));
  const int64_t until = core::saturating_add(now, std::max<int64_t>(lease_ms, 0));
  const auto candidates = db_.rows<int64_t, int64_t>(
      fmt::format("SELECT rowid, payload_bytes FROM outbox WHERE {} AND attempts < ?3 AND {} "
                  "ORDER BY created_at, rowid LIMIT ?2",
                  kReady, kinds.first),
      {now, row_limit, kMaxAttempts, kinds.second});
  if (!candidates) return core::fail(candidates.error());

  Lease lease;
  int64_t bytes = 0;
  for (const auto& [rowid, length] : *candidates) {
    bytes = core::saturating_add(bytes, length);
    if (!lease.items.empty() && bytes > byte_budget) break;
    auto item = lease_row(db_, rowid, until);
    if (!item) return core::fail(std::move(item.error()));
    lease.items.push_back(std::move(*item));
    lease.payload_bytes.push_back(length);
  }
  return lease;
}

StoreResult<std::vector<QueuedItem>> QueueStore::fill_payloads(std::vector<QueuedItem> items) {
  std::vector<QueuedItem> found;
  found.reserve(items.size());
  for (QueuedItem& item : items) {
    // By the record's id: a payload row freed since the lease may already hold another's.
    auto payload = db_.rows<std::string>(
        "SELECT p.payload FROM outbox o JOIN outbox_payload p USING (payload_row) WHERE o.id = ?1",
        {item.id.to_string()});
    if (!payload) return core::fail(payload.error());
    if (payload->empty()) continue;  // Deleted since its lease.
    item.payload = std::move(std::get<0>(payload->front()));
    found.push_back(std::move(item));
  }
  // SQLCipher 3 reads a damaged page as zeros, and owns up only at the transaction's next read.
  VEMLAR_TRY(db_.run("SELECT count(*) FROM outbox_payload WHERE payload_row = 0"));
  return found;
}

StoreResult<void> QueueStore::confirm(std::span<const core::Uuid> ids) {
  // The server has these records, so their pages need not be overwritten as they are freed:
  // zeroing a picture costs as much as reading it twice. What is purged stays overwritten.
  VEMLAR_TRY(db_.script("PRAGMA secure_delete = OFF"));
  const core::ScopeExit overwrite_again(
      [&] { std::ignore = db_.script("PRAGMA secure_delete = ON"); });
  return change_outbox([&](Totals& totals) -> StoreResult<void> {
    for (const core::Uuid& id : ids) {
      const std::string id_text = id.to_string();
      const auto found =
          db_.rows<int64_t>("SELECT payload_bytes FROM outbox WHERE id = ?1", {id_text});
      if (!found) return core::fail(found.error());
      if (found->empty()) continue;
      VEMLAR_TRY(db_.run("DELETE FROM outbox WHERE id = ?1", {id_text}));
      totals.rows -= 1;
      totals.bytes -= std::get<0>(found->front());
    }
    return {};
  });
}

StoreResult<void> QueueStore::keep_blob_ref(const core::Uuid& id, std::string_view ref) {
  VEMLAR_TRY(
      db_.run("INSERT OR REPLACE INTO blob_ref (id, ref) SELECT ?1, ?2 "
              "WHERE EXISTS (SELECT 1 FROM outbox WHERE id = ?1)",
              {id.to_string(), ref}));
  return {};
}

StoreResult<void> QueueStore::forget_blob_refs(std::span<const core::Uuid> ids) {
  return db_.transaction([&]() -> StoreResult<void> {
    for (const core::Uuid& id : ids) {
      VEMLAR_TRY(db_.run("DELETE FROM blob_ref WHERE id = ?1", {id.to_string()}));
    }
    return {};
  });
}

StoreResult<void> QueueStore::reschedule(std::span<const core::Uuid> ids, std::string_view error,
                                         int64_t now, Attempt attempt) {
  return db_.transaction([&]() -> StoreResult<void> {
    for (const core::Uuid& id : ids) {
      const std::string id_text = id.to_string();
      const auto found = db_.rows<int64_t>("SELECT attempts FROM outbox WHERE id = ?1", {id_text});
      if (!found) return core::fail(found.error());
      if (found->empty()) continue;
      int64_t attempts = core::saturating_add(std::get<0>(found->front()), 1);
      if (attempt == Attempt::NotCounted) attempts = std::min(attempts, kMaxAttempts - 1);
      VEMLAR_TRY(
          db_.run("UPDATE outbox SET attempts = ?2, next_attempt_at = ?3, leased_until = 0, "
                  "last_error = ?4 WHERE id = ?1",
                  {id_text, attempts, core::saturating_add(now, backoff_ms(attempts)), error}));
    }
    return {};
  });
}

StoreResult<int64_t> QueueStore::discard_expired(int64_t cutoff) {
  return change_outbox([&](Totals& totals) {
    return delete_rows(
        db_,
        "DELETE FROM outbox WHERE created_at - "
        "COALESCE((SELECT err_s FROM row_clock c WHERE c.id = outbox.id), 0) * 1000 < ?1",
        {cutoff}, totals);
  });
}

StoreResult<int64_t> QueueStore::settle_clock(int64_t anchor) {
  const auto unsettled =
      db_.rows<std::string, int64_t>("SELECT id, off_ms FROM row_clock WHERE err_s IS NULL");
  if (!unsettled) return core::fail(unsettled.error());
  if (unsettled->empty()) return 0;
  return db_.transaction([&]() -> StoreResult<int64_t> {
    for (const auto& [id, offset] : *unsettled) {
      VEMLAR_TRY(db_.run("UPDATE row_clock SET err_s = ?2 WHERE id = ?1",
                         {id, clock_error::error_s(offset, anchor)}));
    }
    return std::ssize(*unsettled);
  });
}

StoreResult<void> QueueStore::save_consent(std::string_view body, int64_t fetched_at) {
  VEMLAR_TRY(
      db_.run("INSERT OR REPLACE INTO last_consent (id, body, fetched_at) VALUES (1, ?1, ?2)",
              {body, fetched_at}));
  return {};
}

StoreResult<std::optional<KeptConsent>> QueueStore::last_consent() {
  return db_.transaction([&]() -> StoreResult<std::optional<KeptConsent>> {
    auto found =
        db_.rows<std::string, int64_t>("SELECT body, fetched_at FROM last_consent WHERE id = 1");
    if (!found) return core::fail(found.error());
    // SQLCipher 3 reads a damaged page as zeros, and owns up only at the transaction's next read.
    VEMLAR_TRY(db_.run("SELECT count(*) FROM last_consent"));
    if (found->empty()) return std::nullopt;
    auto& [body, fetched_at] = found->front();
    return KeptConsent{std::move(body), fetched_at};
  });
}

StoreResult<void> QueueStore::forget_consent() {
  VEMLAR_TRY(db_.run("DELETE FROM last_consent"));
  return {};
}

StoreResult<int64_t> QueueStore::rewrite_kind(std::string_view kind, const QueueRewrite& rewrite) {
  return change_outbox([&](Totals& totals) {
    if (rewrite.members()) return strip_rows(db_, kind, *rewrite.members(), totals);
    return delete_rows(db_, "DELETE FROM outbox WHERE kind = ?1", {kind}, totals);
  });
}

StoreResult<int64_t> QueueStore::delete_everything() {
  return change_outbox([&](Totals& totals) -> StoreResult<int64_t> {
    VEMLAR_TRY(forget_consent());
    return delete_rows(db_, "DELETE FROM outbox", {}, totals);
  });
}

void QueueStore::checkpoint() { std::ignore = db_.script("PRAGMA wal_checkpoint(TRUNCATE);"); }

}  // namespace vemlar::queue::store
