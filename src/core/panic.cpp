#include "core/panic.h"

#include <cstdlib>
#include <utility>

#include "core/log.h"
#include "core/shared.h"

namespace vemlar::core {
namespace {

const Shared<PanicHook>& panic_hook() {
  // Never destroyed: threads may still panic while the process exits.
  static const auto* const hook = new Shared<PanicHook>;
  return *hook;
}

void report(const Panic& panic) {
  // A panic inside the hook must not call the hook again.
  thread_local bool in_hook = false;
  if (!std::exchange(in_hook, true)) {
    if (const PanicHook hook = panic_hook().get()) run_guarded([&] { hook(panic); });
    in_hook = false;
  }
  log("panicked at {}: {}", text(panic.location), panic.message);
}

std::string message_of(const std::exception_ptr& exception) {
  try {
    if (exception) std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    // Not a standard exception, so it carries no text.
  }
  return "a panic with no message";
}

}  // namespace

std::string text(const SourceLocation& location) {
  return fmt::format("{}:{}:{}", location.file, location.line, location.column);
}

void set_panic_hook(PanicHook hook) { panic_hook().set(std::move(hook)); }

void panic(std::string_view message, SourceLocation where) {
  report({std::string(message), where, true});
  std::abort();
}

void panic_on_terminate() {
  std::set_terminate([] { panic(message_of(std::current_exception()), {.file = "<unknown>"}); });
}

void report_escaped(const std::exception_ptr& exception, SourceLocation where) {
  report({message_of(exception), where});
}

}  // namespace vemlar::core
