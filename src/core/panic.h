#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace vemlar::core {

struct SourceLocation {
  const char* file = "";
  int line = 0;
  int column = 0;  // 0 where the compiler does not tell.

  // As a default argument, gives the place of the call.
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
    return {file, line, 0};
  }
};

// "file:line:column".
[[nodiscard]] std::string text(const SourceLocation& location);

// A bug showing itself: a failed check, or an exception that nothing caught.
struct Panic {
  std::string message;
  SourceLocation location;  // The failed check, or where the task or thread was started.
  bool fatal = false;       // The process aborts next.
};

// Runs on the panicking thread, before the panic is printed to standard error.
using PanicHook = std::function<void(const Panic&)>;
void set_panic_hook(PanicHook hook);

// Reports the panic and ends the process.
[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// From now on std::terminate, as after an exception that nothing can catch, is a panic.
void panic_on_terminate();

// Reports an exception that escaped from a task or thread; the rest of the process goes on.
void report_escaped(const std::exception_ptr& exception, SourceLocation where);

// Runs `body`, reporting an exception that escapes it. For thread bodies and C callbacks.
template <typename F>
void run_guarded(F&& body, SourceLocation where = SourceLocation::current()) {
  try {
    body();
  } catch (...) {
    report_escaped(std::current_exception(), where);
  }
}

}  // namespace vemlar::core

// For invariants only, never for outside input.
#define VEMLAR_CHECK(...) \
  ((__VA_ARGS__) ? static_cast<void>(0) : ::vemlar::core::panic("check failed: " #__VA_ARGS__))
