#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/clock.h"
#include "core/panic.h"
#include "core/task.h"

namespace vemlar::core {

// Runs the agent's tasks on a few worker threads, and anything that blocks (HTTP, files, the
// keychain, platform calls) on a pool of its own.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(Clock& clock, size_t workers = 2, size_t blocking_threads = 12);
  // Waits for the blocking jobs that have begun, then destroys every unfinished task where it
  // stands. Whatever the tasks refer to must therefore outlive the runtime.
  ~AsyncRuntime();

  [[nodiscard]] Clock& clock() const { return clock_; }

  // Starts a task that nobody awaits. An exception that escapes it is reported as a panic and ends
  // that task only.
  void spawn(Task<> task, SourceLocation where = SourceLocation::current());

  // Runs `job` on the blocking pool and gives its result. The caller stays suspended until the job
  // is done, so capture by reference: `co_await runtime.blocking([&] { return read(path); })`.
  template <typename F>
  [[nodiscard]] Task<std::invoke_result_t<F&>> blocking(F job) {
    static_assert(std::is_trivially_destructible_v<F>,
                  "capture by reference: g++ 12 would destroy owning captures twice");
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      co_await run_blocking(std::ref(job));
    } else {
      std::optional<std::invoke_result_t<F&>> result;
      const auto keep_result = [&] { result.emplace(job()); };
      co_await run_blocking(std::ref(keep_result));
      co_return std::move(*result);
    }
  }

  // Runs a task to its end from outside the runtime. Never call it from a task.
  void block_on(Task<> task);
  template <typename T>
  [[nodiscard]] T block_on(Task<T> task) {
    std::optional<T> result;
    block_on(store_result(std::move(task), result));
    return std::move(*result);
  }

 private:
  class Pool;

  template <typename T>
  static Task<> store_result(Task<T> task, std::optional<T>& result) {
    result.emplace(co_await std::move(task));
  }

  Task<> run_blocking(std::function<void()> job);

  Clock& clock_;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace vemlar::core
