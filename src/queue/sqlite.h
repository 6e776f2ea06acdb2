#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/scope_exit.h"

struct sqlite3;
struct sqlite3_stmt;

// As much of SQLCipher's C interface as the queue needs, with errors as values.
namespace vemlar::queue::sqlite {

struct Error {
  int code = 0;
  std::string message;

  // An error of our own finding, under SQLite's generic code.
  [[nodiscard]] static Error generic(std::string message);
  [[nodiscard]] bool is_not_a_database() const;
};

template <typename T>
using Result = core::Result<T, Error>;

struct Blob {
  std::string_view bytes;
};

// The values of ?1, ?2, ...
using Params = std::initializer_list<std::variant<int64_t, std::string_view, Blob>>;

// For one thread at a time. Each statement is prepared once and kept.
class Connection {
 public:
  // Creates the file when it is missing.
  [[nodiscard]] static Result<Connection> open(const std::filesystem::path& path);

  // Any number of statements without parameters; these are not kept.
  [[nodiscard]] Result<void> script(const std::string& sql);

  // Gives the number of rows that the statement itself inserted, changed or deleted.
  [[nodiscard]] Result<int64_t> run(std::string_view sql, Params params = {});

  // The rowid of the last row inserted.
  [[nodiscard]] int64_t last_insert_rowid() const;

  // A column is read as an int64_t or a std::string (text or blob), or as a std::optional of either
  // where it may be NULL.
  template <typename... Columns>
  [[nodiscard]] Result<std::vector<std::tuple<Columns...>>> rows(std::string_view sql,
                                                                 Params params = {}) {
    std::vector<std::tuple<Columns...>> all;
    VEMLAR_TRY(each_row(sql, params, [&](sqlite3_stmt* row) {
      int place = 0;
      std::apply([&](auto&... cells) { (read(row, place++, cells), ...); }, all.emplace_back());
    }));
    return all;
  }

  // For a query that always has a row.
  template <typename... Columns>
  [[nodiscard]] Result<std::tuple<Columns...>> row(std::string_view sql, Params params = {}) {
    auto all = rows<Columns...>(sql, params);
    if (!all) return core::fail(std::move(all.error()));
    if (all->empty()) return core::fail(Error::generic("the query gave no row"));
    return std::move(all->front());
  }

  template <typename T>
  [[nodiscard]] Result<T> value(std::string_view sql, Params params = {}) {
    return row<T>(sql, params).map([](std::tuple<T> one) { return std::get<0>(std::move(one)); });
  }

  // Commits what `body` did when the Result it returns is a success, and else undoes it.
  template <typename F>
  [[nodiscard]] std::invoke_result_t<F&> transaction(F body) {
    VEMLAR_TRY(run("BEGIN DEFERRED"));
    const core::ScopeExit undo([this] { roll_back_if_open(); });
    auto outcome = body();
    if (outcome) VEMLAR_TRY(run("COMMIT"));
    return outcome;
  }

 private:
  struct Release {
    void operator()(sqlite3* connection) const;
    void operator()(sqlite3_stmt* statement) const;
  };

  explicit Connection(sqlite3* handle) : handle_(handle) {}

  static void read(sqlite3_stmt* row, int place, int64_t& cell);
  static void read(sqlite3_stmt* row, int place, std::optional<int64_t>& cell);
  static void read(sqlite3_stmt* row, int place, std::string& cell);
  static void read(sqlite3_stmt* row, int place, std::optional<std::string>& cell);

  Result<sqlite3_stmt*> prepared(std::string_view sql);
  Result<void> each_row(std::string_view sql, Params params,
                        const std::function<void(sqlite3_stmt*)>& on_row);
  Result<void> check(int code) const;
  void roll_back_if_open();

  std::unique_ptr<sqlite3, Release> handle_;
  std::map<std::string, std::unique_ptr<sqlite3_stmt, Release>, std::less<>> statements_;
};

}  // namespace vemlar::queue::sqlite
