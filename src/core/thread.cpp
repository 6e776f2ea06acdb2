#include "core/thread.h"

#include <pthread.h>

#include <csignal>
#include <utility>

namespace vemlar::core {

SignalStack::SignalStack() {
  constexpr size_t kSize = 64 * 1024;
  stack_t present{};
  if (sigaltstack(nullptr, &present) != 0 || (present.ss_flags & SS_DISABLE) == 0) return;
  memory_ = std::make_unique_for_overwrite<std::byte[]>(kSize);
  const stack_t spare{.ss_sp = memory_.get(), .ss_flags = 0, .ss_size = kSize};
  sigaltstack(&spare, nullptr);
}

SignalStack::~SignalStack() {
  if (!memory_) return;
  const stack_t none{.ss_sp = nullptr, .ss_flags = SS_DISABLE, .ss_size = 0};
  sigaltstack(&none, nullptr);
}

Result<std::jthread, std::error_code> start_thread(std::string name,
                                                   std::move_only_function<void()> body,
                                                   SourceLocation where) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body), where]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      const SignalStack signal_stack;
      run_guarded(body, where);
    });
  } catch (const std::system_error& error) {
    return fail(error.code());
  }
}

}  // namespace vemlar::core
