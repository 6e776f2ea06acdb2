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

// Opens or creates the file, encrypted and set up so that a commit survives a power cut. A file
// that is not ours, or is from a later agent, is refused before anything is written to it.
[[nodiscard]] StoreResult<sqlite::Connection> connect(const std::filesystem::path& path,
                                                      const keystore::Key& key);

[[nodiscard]] StoreResult<void> migrate(sqlite::Connection& db);

// Releases the last run's leases, and the back-off gates that a wrong clock may have set.
[[nodiscard]] StoreResult<void> recover(sqlite::Connection& db, int64_t now_ms);

// The tables outside the version numbering, and the one-time amnesty for dead letters.
[[nodiscard]] StoreResult<void> side_tables(sqlite::Connection& db);

}  // namespace vemlar::queue::store
