#include "queue/sqlite.h"

#include <sqlcipher/sqlite3.h>

namespace vemlar::queue::sqlite {
namespace {

// SQLite takes a null pointer for NULL, not for an empty value.
const char* never_null(std::string_view bytes) { return bytes.empty() ? "" : bytes.data(); }

struct Bind {
  sqlite3_stmt* statement;
  int place;

  int operator()(int64_t number) const { return sqlite3_bind_int64(statement, place, number); }
  int operator()(std::string_view text) const {
    return sqlite3_bind_text64(statement, place, never_null(text), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
  }
  int operator()(Blob blob) const {
    return sqlite3_bind_blob64(statement, place, never_null(blob.bytes), blob.bytes.size(),
                               SQLITE_STATIC);
  }
};

}  // namespace

Error Error::generic(std::string message) { return {SQLITE_ERROR, std::move(message)}; }

bool Error::is_not_a_database() const { return code == SQLITE_NOTADB; }

void Connection::Release::operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }

void Connection::Release::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Result<Connection> Connection::open(const std::filesystem::path& path) {
  if (path.native().contains('\0')) return core::fail(Error::generic("the path holds a NUL"));
  constexpr int kFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &handle, kFlags, nullptr);
  Connection connection(handle);  // Even a failed open leaves a handle to close.
  VEMLAR_TRY(connection.check(code));
  return connection;
}

Result<void> Connection::script(const std::string& sql) {
  return check(sqlite3_exec(handle_.get(), sql.c_str(), nullptr, nullptr, nullptr));
}

Result<int64_t> Connection::run(std::string_view sql, Params params) {
  VEMLAR_TRY(each_row(sql, params, [](sqlite3_stmt*) {}));
  return sqlite3_changes(handle_.get());
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_.get()); }

void Connection::read(sqlite3_stmt* row, int place, int64_t& cell) {
  cell = sqlite3_column_int64(row, place);
}

void Connection::read(sqlite3_stmt* row, int place, std::optional<int64_t>& cell) {
  if (sqlite3_column_type(row, place) != SQLITE_NULL) read(row, place, cell.emplace());
}

void Connection::read(sqlite3_stmt* row, int place, std::string& cell) {
  if (const void* bytes = sqlite3_column_blob(row, place); bytes != nullptr) {
    cell.assign(static_cast<const char*>(bytes), sqlite3_column_bytes(row, place));
  }
}

void Connection::read(sqlite3_stmt* row, int place, std::optional<std::string>& cell) {
  if (sqlite3_column_type(row, place) != SQLITE_NULL) read(row, place, cell.emplace());
}

Result<sqlite3_stmt*> Connection::prepared(std::string_view sql) {
  if (const auto kept = statements_.find(sql); kept != statements_.end()) return kept->second.get();
  sqlite3_stmt* statement = nullptr;
  VEMLAR_TRY(check(sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()),
                                      &statement, nullptr)));
  statements_.emplace(sql, statement);
  return statement;
}

Result<void> Connection::each_row(std::string_view sql, Params params,
                                  const std::function<void(sqlite3_stmt*)>& on_row) {
  const auto statement = prepared(sql);
  if (!statement) return core::fail(statement.error());
  const core::ScopeExit make_reusable([&] {
    sqlite3_reset(*statement);
    sqlite3_clear_bindings(*statement);
  });

  int place = 0;
  for (const auto& param : params) VEMLAR_TRY(check(std::visit(Bind{*statement, ++place}, param)));
  int code = SQLITE_OK;
  while ((code = sqlite3_step(*statement)) == SQLITE_ROW) on_row(*statement);
  return check(code);
}

Result<void> Connection::check(int code) const {
  if (code == SQLITE_OK || code == SQLITE_DONE) return {};
  return core::fail(Error{code, sqlite3_errmsg(handle_.get())});
}

void Connection::roll_back_if_open() {
  // Some failures, a full disk among them, end the transaction themselves.
  if (sqlite3_get_autocommit(handle_.get()) == 0) std::ignore = run("ROLLBACK");
}

}  // namespace vemlar::queue::sqlite
