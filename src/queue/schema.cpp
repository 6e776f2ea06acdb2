#include "queue/schema.h"

#include <strings.h>

#include <fmt/format.h>

#include "core/saturating.h"

namespace vemlar::queue::store {
namespace {

using Kind = StoreError::Kind;

constexpr int64_t kSchemaVersion = 1;

// This SQLite has no STRICT tables; the typeof checks stand in for them.
constexpr const char* kOutbox = R"sql(
CREATE TABLE outbox (
  id              TEXT PRIMARY KEY,           -- UUIDv7: idempotency key + time order
  kind            TEXT NOT NULL,              -- item kind (no CHECK: new kinds need no migration)
  payload         BLOB NOT NULL,              -- opaque Class-S bytes; whole DB encrypted
  payload_schema  INTEGER NOT NULL DEFAULT 1, -- lets a new agent deserialize old rows
  created_at      INTEGER NOT NULL,           -- unix millis UTC (capture time)
  attempts        INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0, -- backoff gate (ms); 0 = eligible now
  leased_until    INTEGER NOT NULL DEFAULT 0, -- visibility timeout (ms); 0 = unleased
  last_error      TEXT,                       -- Class-O ONLY: category, never payload content
  CHECK (typeof(id) = 'text'),
  CHECK (typeof(kind) = 'text'),
  CHECK (typeof(payload) = 'blob'),
  CHECK (typeof(payload_schema) = 'integer'),
  CHECK (typeof(created_at) = 'integer'),
  CHECK (typeof(attempts) = 'integer'),
  CHECK (typeof(next_attempt_at) = 'integer'),
  CHECK (typeof(leased_until) = 'integer'),
  CHECK (typeof(last_error) IN ('text', 'null'))
);
CREATE INDEX ix_outbox_ready ON outbox (next_attempt_at, leased_until);
)sql";

constexpr const char* kSideTables = R"sql(
CREATE TABLE IF NOT EXISTS last_consent (
  id         INTEGER PRIMARY KEY CHECK (id = 1),
  body       TEXT NOT NULL,    -- the consent answer as it arrived (Class S: whole DB encrypted)
  fetched_at INTEGER NOT NULL, -- unix ms, wall clock
  CHECK (typeof(body) = 'text'),
  CHECK (typeof(fetched_at) = 'integer')
);
-- The clock beside each row of the outbox (PK-3, clock_error). Class O: two numbers about a clock.
CREATE TABLE IF NOT EXISTS row_clock (
  id     TEXT PRIMARY KEY,
  off_ms INTEGER NOT NULL, -- the wall clock less the steady one when the row was written
  err_s  INTEGER,          -- the wall clock's error then, once the true time was known
  CHECK (typeof(id) = 'text'),
  CHECK (typeof(off_ms) = 'integer'),
  CHECK (typeof(err_s) IN ('integer', 'null'))
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS row_clock_goes AFTER DELETE ON outbox
BEGIN DELETE FROM row_clock WHERE id = OLD.id; END;
-- An earlier run's, never worked out: its steady clock may have begun again with the computer.
DELETE FROM row_clock WHERE err_s IS NULL;
-- What was done once to this queue, by name.
CREATE TABLE IF NOT EXISTS done_once (name TEXT PRIMARY KEY CHECK (typeof(name) = 'text'))
WITHOUT ROWID;
)sql";

StoreResult<void> set_key(sqlite::Connection& db, const keystore::Key& key) {
  // A pragma takes no parameters. The raw-key form spares SQLCipher its key derivation.
  if (auto keyed = db.script(fmt::format("PRAGMA key = 'x''{:02x}'''", fmt::join(key, "")));
      !keyed) {
    return core::fail(StoreError(Kind::Key, std::move(keyed.error())));
  }
  // Plain SQLite ignores the key without a word, and would write the records in the clear.
  if (db.value<std::string>("PRAGMA cipher_version").value_or("").empty()) {
    return core::fail(StoreError(Kind::NoCipher));
  }
  return {};
}

StoreResult<int64_t> supported_version(sqlite::Connection& db) {
  const auto version = db.value<int64_t>("PRAGMA user_version");
  if (!version) return core::fail(version.error());
  if (*version <= kSchemaVersion) return *version;
  StoreError error(Kind::SchemaTooNew);
  error.found_version = *version;
  error.known_version = kSchemaVersion;
  return core::fail(std::move(error));
}

sqlite::Result<void> configure(sqlite::Connection& db, bool is_new) {
  VEMLAR_TRY(db.script("PRAGMA busy_timeout = 5000"));
  // Switching to WAL writes the first page, after which the vacuum mode is fixed.
  if (is_new) VEMLAR_TRY(db.script("PRAGMA auto_vacuum = INCREMENTAL"));

  const auto mode = db.value<std::string>("PRAGMA journal_mode = WAL");
  if (!mode) return core::fail(mode.error());
  if (strcasecmp(mode->c_str(), "wal") != 0) {
    return core::fail(
        sqlite::Error::generic(fmt::format("journal_mode fell back to {}, not WAL", *mode)));
  }

  constexpr int64_t kFull = 2;
  VEMLAR_TRY(db.script("PRAGMA synchronous = FULL"));
  if (db.value<int64_t>("PRAGMA synchronous") != kFull) {
    return core::fail(sqlite::Error::generic("synchronous is not FULL"));
  }
  return {};
}

}  // namespace

StoreResult<sqlite::Connection> connect(const std::filesystem::path& path,
                                        const keystore::Key& key) {
  auto db = sqlite::Connection::open(path);
  if (!db) return core::fail(StoreError(Kind::Open, std::move(db.error())));
  VEMLAR_TRY(set_key(*db, key));

  const auto objects = db->value<int64_t>("SELECT count(*) FROM sqlite_master");
  if (!objects) {
    if (objects.error().is_not_a_database()) return core::fail(StoreError(Kind::WrongKey));
    return core::fail(objects.error());
  }
  VEMLAR_TRY(supported_version(*db));
  if (auto configured = configure(*db, *objects == 0); !configured) {
    return core::fail(StoreError(Kind::Config, std::move(configured.error())));
  }
  return std::move(*db);
}

StoreResult<void> migrate(sqlite::Connection& db) {
  const auto version = supported_version(db);
  if (!version) return core::fail(version.error());
  if (*version == kSchemaVersion) return {};
  return db.transaction([&]() -> StoreResult<void> {
    VEMLAR_TRY(db.script(kOutbox));
    VEMLAR_TRY(db.script(fmt::format("PRAGMA user_version = {}", kSchemaVersion)));
    return {};
  });
}

StoreResult<void> recover(sqlite::Connection& db, int64_t now_ms) {
  VEMLAR_TRY(db.run("UPDATE outbox SET leased_until = 0 WHERE leased_until <> 0"));
  VEMLAR_TRY(db.run("UPDATE outbox SET next_attempt_at = 0 WHERE next_attempt_at > ?1",
                    {core::saturating_add(now_ms, kLongestBackoffMs)}));
  return {};
}

StoreResult<void> side_tables(sqlite::Connection& db) {
  VEMLAR_TRY(db.script(kSideTables));
  // Together, so that a crash cannot leave the amnesty recorded but not made.
  return db.transaction([&]() -> StoreResult<void> {
    const auto first = db.run("INSERT OR IGNORE INTO done_once (name) VALUES ('second_chance')");
    if (!first) return core::fail(first.error());
    if (*first == 0) return {};
    VEMLAR_TRY(db.run("UPDATE outbox SET attempts = 0, next_attempt_at = 0 WHERE attempts >= ?1",
                      {kMaxAttempts}));
    return {};
  });
}

}  // namespace vemlar::queue::store
