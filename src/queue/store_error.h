#pragma once

#include <cstdint>
#include <utility>

#include "core/result.h"
#include "queue/sqlite.h"

namespace vemlar::queue::store {

// It has no text: the handle shows every case as "queue store error".
struct StoreError {
  enum class Kind { Open, Key, NoCipher, WrongKey, Config, SchemaTooNew, Full, BadRowId, Sqlite };

  explicit StoreError(Kind kind, sqlite::Error cause = {}) : kind(kind), cause(std::move(cause)) {}
  // Implicit: a statement that fails is a Sqlite error unless its caller knows better.
  StoreError(sqlite::Error cause) : StoreError(Kind::Sqlite, std::move(cause)) {}

  Kind kind;
  sqlite::Error cause;        // Open, Key, Config, Sqlite
  int64_t found_version = 0;  // SchemaTooNew
  int64_t known_version = 0;  // SchemaTooNew
  int64_t rows = 0;           // Full
  int64_t bytes = 0;          // Full
};

template <typename T>
using StoreResult = core::Result<T, StoreError>;

}  // namespace vemlar::queue::store
