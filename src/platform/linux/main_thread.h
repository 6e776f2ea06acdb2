#pragma once

#include <functional>
#include <future>
#include <type_traits>

#include "core/clock.h"

// The process's first thread, which runs the GLib main loop and alone may touch GTK.
namespace vemlar::platform::main_thread {

using Job = std::move_only_function<void()>;

// Runs `job` from the main loop, after those posted before it.
void post(Job job);
void post_after(core::Millis delay, Job job);

// Runs `job` at once on the main thread; any other thread posts it.
void run(Job job);

// The same, waiting for the result.
template <typename F>
[[nodiscard]] std::invoke_result_t<F&> ask(F question) {
  std::packaged_task<std::invoke_result_t<F&>()> task(std::move(question));
  auto answer = task.get_future();
  run(std::move(task));
  return answer.get();
}

}  // namespace vemlar::platform::main_thread
