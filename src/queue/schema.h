#pragma once

#include <cstdint>
#include <filesystem>

#include "queue/keystore.h"
#include "queue/sqlite.h"
#include "queue/store_error.h"

// The steps of opening the queue database, in their order.
namespace vemlar::queue::store {

// A record that has failed this often is a dead letter: kept, but never leased again.
inline constexpr int64_t kMaxAttempts = 20;
inline constexpr int64_t kLongestBackoffMs = 900'000;

inline constexpr int64_t kSchemaVersion = 2;
// Of the cipher, which encrypts and authenticates each page on its own: a 300 kB picture is 75
// pages of 4 KiB, where SQLCipher's default of 1 KiB made it 300. Larger pages read pictures no
// faster here, and every small commit writes whole pages.
inline constexpr int64_t kPageSize = 4096;
// What every queue written before version 2 has.
inline constexpr int64_t kFirstPageSize = 1024;

// Opens or creates a file of the current format, encrypted, open to its owner alone, and set up so
// that a commit survives a power cut. A file that is not ours, or is from a later agent, is refused
// before anything is written to it.
[[nodiscard]] StoreResult<sqlite::Connection> connect(const std::filesystem::path& path,
                                                      const keystore::Key& key);

// The same for a file of any format that this agent knows. A file of an earlier one is first
// written anew beside the old, which a crash at any step leaves whole; the new takes its place
// only once it is on the disk.
[[nodiscard]] StoreResult<sqlite::Connection> connect_upgrading(const std::filesystem::path& path,
                                                                const keystore::Key& key);

// Gives a new file its tables. A file of the current version is left as it is.
[[nodiscard]] StoreResult<void> migrate(sqlite::Connection& db);

// Releases the last run's leases, and the back-off gates that a wrong clock may have set.
[[nodiscard]] StoreResult<void> recover(sqlite::Connection& db, int64_t now_ms);

// The tables outside the version numbering, and the one-time amnesty for dead letters.
[[nodiscard]] StoreResult<void> side_tables(sqlite::Connection& db);

}  // namespace vemlar::queue::store
