#include "queue/schema.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "core/saturating.h"
#include "core/scope_exit.h"

namespace vemlar::queue::store {
namespace {

namespace fs = std::filesystem;
using Kind = StoreError::Kind;

// {0} is the schema, such as "fresh.", or nothing for the main one. This SQLite has no STRICT
// tables; the typeof checks stand in for them.
constexpr std::string_view kTables = R"sql(
CREATE TABLE {0}outbox (
  id              TEXT PRIMARY KEY,           -- UUIDv7: idempotency key + time order
  kind            TEXT NOT NULL,              -- item kind (no CHECK: new kinds need no migration)
  payload_schema  INTEGER NOT NULL DEFAULT 1, -- lets a new agent deserialize old rows
  created_at      INTEGER NOT NULL,           -- unix millis UTC (capture time)
  attempts        INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0, -- backoff gate (ms); 0 = eligible now
  leased_until    INTEGER NOT NULL DEFAULT 0, -- visibility timeout (ms); 0 = unleased
  last_error      TEXT,                       -- Class-O ONLY: category, never payload content
  payload_bytes   INTEGER NOT NULL,           -- its payload's length, so that no sum reads one
  payload_row     INTEGER NOT NULL,           -- where its payload is
  CHECK (typeof(id) = 'text'),
  CHECK (typeof(kind) = 'text'),
  CHECK (typeof(payload_schema) = 'integer'),
  CHECK (typeof(created_at) = 'integer'),
  CHECK (typeof(attempts) = 'integer'),
  CHECK (typeof(next_attempt_at) = 'integer'),
  CHECK (typeof(leased_until) = 'integer'),
  CHECK (typeof(last_error) IN ('text', 'null')),
  CHECK (typeof(payload_bytes) = 'integer' AND payload_bytes >= 0),
  CHECK (typeof(payload_row) = 'integer')
);
CREATE INDEX {0}ix_outbox_ready ON outbox (next_attempt_at, leased_until);
-- Apart from the record's state: SQLite writes a row anew, overflow pages and all, whenever one of
-- its columns changes, and leases and failures change the state. The integer key needs no index
-- of its own, and a VACUUM keeps it.
CREATE TABLE {0}outbox_payload (
  payload_row INTEGER PRIMARY KEY,
  payload     BLOB NOT NULL, -- opaque Class-S bytes; whole DB encrypted
  CHECK (typeof(payload) = 'blob')
);
CREATE TRIGGER {0}outbox_payload_goes AFTER DELETE ON outbox
BEGIN DELETE FROM outbox_payload WHERE payload_row = OLD.payload_row; END;
)sql";

constexpr std::string_view kSideTables = R"sql(
CREATE TABLE IF NOT EXISTS {0}last_consent (
  id         INTEGER PRIMARY KEY CHECK (id = 1),
  body       TEXT NOT NULL,    -- the consent answer as it arrived (Class S: whole DB encrypted)
  fetched_at INTEGER NOT NULL, -- unix ms, wall clock
  CHECK (typeof(body) = 'text'),
  CHECK (typeof(fetched_at) = 'integer')
);
-- The clock beside each row of the outbox (PK-3, clock_error). Class O: two numbers about a clock.
CREATE TABLE IF NOT EXISTS {0}row_clock (
  id     TEXT PRIMARY KEY,
  off_ms INTEGER NOT NULL, -- the wall clock less the steady one when the row was written
  err_s  INTEGER,          -- the wall clock's error then, once the true time was known
  CHECK (typeof(id) = 'text'),
  CHECK (typeof(off_ms) = 'integer'),
  CHECK (typeof(err_s) IN ('integer', 'null'))
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS {0}row_clock_goes AFTER DELETE ON outbox
BEGIN DELETE FROM row_clock WHERE id = OLD.id; END;
-- An earlier run's, never worked out: its steady clock may have begun again with the computer.
DELETE FROM {0}row_clock WHERE err_s IS NULL;
-- The server's reference to a screenshot's picture once it has taken the bytes, so that a record
-- sent again need not post them again. Class O: a name the server gave.
CREATE TABLE IF NOT EXISTS {0}blob_ref (
  id  TEXT PRIMARY KEY,
  ref TEXT NOT NULL,
  CHECK (typeof(id) = 'text'),
  CHECK (typeof(ref) = 'text')
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS {0}blob_ref_goes AFTER DELETE ON outbox
BEGIN DELETE FROM blob_ref WHERE id = OLD.id; END;
-- What was done once to this queue, by name.
CREATE TABLE IF NOT EXISTS {0}done_once (name TEXT PRIMARY KEY CHECK (typeof(name) = 'text'))
WITHOUT ROWID;
)sql";

// Version 1 kept each payload in its outbox row. The rows keep their order, which breaks ties
// between equal capture times.
constexpr std::string_view kCopyFirstVersion = R"sql(
INSERT INTO fresh.outbox (id, kind, payload_schema, created_at, attempts, next_attempt_at,
                          leased_until, last_error, payload_bytes, payload_row)
SELECT id, kind, payload_schema, created_at, attempts, next_attempt_at, leased_until, last_error,
       length(payload), rowid
FROM main.outbox ORDER BY rowid;
INSERT INTO fresh.outbox_payload (payload_row, payload)
SELECT rowid, payload FROM main.outbox ORDER BY rowid;
)sql";

constexpr std::pair<std::string_view, std::string_view> kCopySideTables[] = {
    {"last_consent",
     "INSERT INTO fresh.last_consent (id, body, fetched_at) "
     "SELECT id, body, fetched_at FROM main.last_consent"},
    {"row_clock",
     "INSERT INTO fresh.row_clock (id, off_ms, err_s) SELECT id, off_ms, err_s FROM "
     "main.row_clock"},
    {"blob_ref", "INSERT INTO fresh.blob_ref (id, ref) SELECT id, ref FROM main.blob_ref"},
    {"done_once", "INSERT INTO fresh.done_once (name) SELECT name FROM main.done_once"},
};

std::string in_schema(std::string_view ddl, std::string_view schema) {
  return fmt::format(fmt::runtime(ddl), schema);
}

StoreError file_error(std::string_view what, const fs::path& path, std::error_code cause) {
  return StoreError(Kind::Open, sqlite::Error::generic(fmt::format("{} {}: {}", what, path.native(),
                                                                   cause.message())));
}

fs::path sibling(const fs::path& path, std::string_view suffix) {
  return fs::path(path.native() + std::string(suffix));
}

// SQLite makes its log and shared-memory files with the database's own mode.
StoreResult<void> keep_private(const fs::path& path) {
  if (path == ":memory:") return {};
  const auto file = core::open_file(path, O_RDWR | O_CREAT);
  if (!file) return core::fail(file_error("cannot open", path, file.error()));
  if (fchmod(file->get(), S_IRUSR | S_IWUSR) != 0) {
    return core::fail(file_error("cannot protect", path, core::last_os_error()));
  }
  for (const std::string_view suffix : {"-wal", "-shm"}) {
    const fs::path companion = sibling(path, suffix);
    if (chmod(companion.c_str(), S_IRUSR | S_IWUSR) != 0 && errno != ENOENT) {
      return core::fail(file_error("cannot protect", companion, core::last_os_error()));
    }
  }
  return {};
}

StoreResult<void> flush(const fs::path& path, int flags) {
  const auto file = core::open_file(path, O_RDONLY | flags);
  if (!file) return core::fail(file_error("cannot open", path, file.error()));
  if (TEMP_FAILURE_RETRY(fsync(file->get())) != 0) {
    return core::fail(file_error("cannot flush", path, core::last_os_error()));
  }
  return {};
}

std::string raw_key(const keystore::Key& key) {
  return fmt::format("x'{:02x}'", fmt::join(key, ""));
}

struct Keyed {
  sqlite::Connection db;
  bool is_new = false;  // Holds nothing yet, not even a schema.
};

// Opens the file and reads its first page. The page size is the cipher's and cannot be read from
// the file, so only the first read can tell whether it was right.
StoreResult<Keyed> open_keyed(const fs::path& path, const keystore::Key& key, int64_t page_size) {
  auto db = sqlite::Connection::open(path);
  if (!db) return core::fail(StoreError(Kind::Open, std::move(db.error())));
  // A pragma takes no parameters. The raw-key form spares SQLCipher its key derivation.
  if (auto keyed =
          db->script(fmt::format("PRAGMA key = 'x''{:02x}'''; PRAGMA cipher_page_size = {}",
                                 fmt::join(key, ""), page_size));
      !keyed) {
    return core::fail(StoreError(Kind::Key, std::move(keyed.error())));
  }
  // Plain SQLite ignores the key without a word, and would write the records in the clear.
  if (db->value<std::string>("PRAGMA cipher_version").value_or("").empty()) {
    return core::fail(StoreError(Kind::NoCipher));
  }
  const auto objects = db->value<int64_t>("SELECT count(*) FROM sqlite_master");
  if (!objects) {
    if (objects.error().is_not_a_database()) return core::fail(StoreError(Kind::WrongKey));
    return core::fail(objects.error());
  }
  return Keyed{std::move(*db), *objects == 0};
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
  // Deleted records are overwritten, whatever the library was built to do.
  VEMLAR_TRY(db.script("PRAGMA secure_delete = ON"));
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

StoreResult<sqlite::Connection> configured(Keyed keyed) {
  VEMLAR_TRY(supported_version(keyed.db));
  if (auto done = configure(keyed.db, keyed.is_new); !done) {
    return core::fail(StoreError(Kind::Config, std::move(done.error())));
  }
  return std::move(keyed.db);
}

// Copies everything into "fresh", a new file in the current format, in one transaction. Nothing
// on that file needs to survive a crash: an unfinished one is thrown away.
StoreResult<void> copy_into_fresh(sqlite::Connection& old, const fs::path& fresh,
                                  const keystore::Key& key) {
  VEMLAR_TRY(old.run("ATTACH DATABASE ?1 AS fresh KEY ?2", {fresh.native(), raw_key(key)}));
  const core::ScopeExit detach([&] { std::ignore = old.run("DETACH DATABASE fresh"); });
  VEMLAR_TRY(old.script(
      fmt::format("PRAGMA fresh.cipher_page_size = {}; PRAGMA fresh.auto_vacuum = INCREMENTAL; "
                  "PRAGMA fresh.journal_mode = OFF; PRAGMA fresh.synchronous = OFF",
                  kPageSize)));

  const auto names =
      old.rows<std::string>("SELECT name FROM main.sqlite_master WHERE type = 'table'");
  if (!names) return core::fail(names.error());
  std::set<std::string, std::less<>> tables;
  for (auto& [name] : *names) tables.insert(std::move(name));

  return old.transaction([&]() -> StoreResult<void> {
    VEMLAR_TRY(old.script(in_schema(kTables, "fresh.")));
    VEMLAR_TRY(old.script(in_schema(kSideTables, "fresh.")));
    if (tables.contains("outbox")) VEMLAR_TRY(old.script(std::string(kCopyFirstVersion)));
    for (const auto& [table, copy] : kCopySideTables) {
      if (tables.contains(table)) VEMLAR_TRY(old.run(copy));
    }
    VEMLAR_TRY(old.script(fmt::format("PRAGMA fresh.user_version = {}", kSchemaVersion)));
    return {};
  });
}

// The old file stays as it was until the new one, complete and on the disk, is renamed over it.
StoreResult<void> rewrite(const fs::path& path, const keystore::Key& key, sqlite::Connection old) {
  const fs::path fresh = sibling(path, ".new");
  const auto discard_fresh = [&] {
    for (const std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
      core::discard_file(sibling(fresh, suffix));
    }
  };
  discard_fresh();  // An earlier attempt's, cut short.
  bool renamed = false;
  const core::ScopeExit clean_up([&] {
    if (!renamed) discard_fresh();
  });
  if (const auto created = core::open_file(fresh, O_RDWR | O_CREAT | O_EXCL); !created) {
    return core::fail(file_error("cannot create", fresh, created.error()));
  }

  {
    sqlite::Connection closing = std::move(old);
    VEMLAR_TRY(copy_into_fresh(closing, fresh, key));
    // Closing the last connection folds the log into the file and deletes it.
    VEMLAR_TRY(closing.script("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  VEMLAR_TRY(flush(fresh, 0));

  // A log left beside the new file would be read as the new file's own.
  std::error_code missing;
  const fs::path log = sibling(path, "-wal");
  if (const auto size = fs::file_size(log, missing); !missing && size > 0) {
    return core::fail(file_error("cannot fold in", log,
                                 std::make_error_code(std::errc::device_or_resource_busy)));
  }
  core::discard_file(log);
  core::discard_file(sibling(path, "-shm"));
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    return core::fail(file_error("cannot rename", fresh, core::last_os_error()));
  }
  renamed = true;
  // Until the folder is on the disk too, a power cut could bring the old file back under a log
  // that the new one has begun to write.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return flush(folder, O_DIRECTORY);
}

}  // namespace

StoreResult<sqlite::Connection> connect(const fs::path& path, const keystore::Key& key) {
  VEMLAR_TRY(keep_private(path));
  auto keyed = open_keyed(path, key, kPageSize);
  if (!keyed) return core::fail(std::move(keyed.error()));
  return configured(std::move(*keyed));
}

StoreResult<sqlite::Connection> connect_upgrading(const fs::path& path, const keystore::Key& key) {
  VEMLAR_TRY(keep_private(path));
  auto current = open_keyed(path, key, kPageSize);
  if (current) {
    const auto version = supported_version(current->db);
    if (!version) return core::fail(version.error());
    if (current->is_new || *version != 1) return configured(std::move(*current));
    VEMLAR_TRY(rewrite(path, key, std::move(current->db)));
  } else {
    const Kind kind = current.error().kind;
    if (kind != Kind::WrongKey && kind != Kind::Sqlite) return core::fail(current.error());
    auto first = open_keyed(path, key, kFirstPageSize);
    if (!first) return core::fail(kind == Kind::WrongKey ? first.error() : current.error());
    VEMLAR_TRY(supported_version(first->db));
    VEMLAR_TRY(rewrite(path, key, std::move(first->db)));
  }
  return connect(path, key);
}

StoreResult<void> migrate(sqlite::Connection& db) {
  const auto version = supported_version(db);
  if (!version) return core::fail(version.error());
  if (*version == kSchemaVersion) return {};
  if (*version != 0) {
    return core::fail(sqlite::Error::generic(
        fmt::format("version {} is written anew when the file is opened", *version)));
  }
  return db.transaction([&]() -> StoreResult<void> {
    VEMLAR_TRY(db.script(in_schema(kTables, "")));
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
  VEMLAR_TRY(db.script(in_schema(kSideTables, "")));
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
