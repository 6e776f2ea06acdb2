#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "core/panic.h"
#include "core/result.h"

namespace vemlar::core {

// Gives the calling thread a spare stack for signal handlers while it lives, so that a stack
// overflow can still be reported. Does nothing on a thread that already has one.
class SignalStack {
 public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  std::unique_ptr<std::byte[]> memory_;
};

// The one way the agent starts a thread: named (at most 15 bytes), with a SignalStack, and with an
// escaping exception reported as a panic that ends only this thread. The result joins when dropped.
[[nodiscard]] Result<std::jthread, std::error_code> start_thread(
    std::string name, std::move_only_function<void()> body,
    SourceLocation where = SourceLocation::current());

}  // namespace vemlar::core
