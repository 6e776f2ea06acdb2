#include "runtime/command_registry.h"

#include <fmt/core.h>

#include "core/panic.h"
#include "runtime/application.h"

namespace vemlar::runtime {
namespace {

using Answer = platform::PageCall::Answer;

// A body that throws is a bug to report, but its page must not wait for ever.
constexpr const char* kBodyThrew = "Something went wrong. Try again.";

core::Task<> reply_when_done(core::Task<Answer> task, std::function<void(Answer)> reply) {
  try {
    reply(co_await std::move(task));
  } catch (...) {
    reply(core::fail(kBodyThrew));
    throw;
  }
}

}  // namespace

void CommandRegistry::add_handler(std::string name, Handler handler) {
  const bool is_new = handlers_.emplace(std::move(name), std::move(handler)).second;
  VEMLAR_CHECK(is_new);
}

void CommandRegistry::dispatch(Application& app, platform::PageCall call) const {
  const auto reply = call.reply;
  const auto found = handlers_.find(call.command);
  if (found == handlers_.end()) {
    return reply(core::fail(fmt::format("unknown command {}", call.command)));
  }
  try {
    found->second(app, std::move(call));
  } catch (...) {
    reply(core::fail(kBodyThrew));
    core::report_escaped(std::current_exception(), core::SourceLocation::current());
  }
}

void CommandRegistry::answer_later(Application& app, core::Task<Answer> task,
                                   std::function<void(Answer)> reply) {
  app.async.spawn(reply_when_done(std::move(task), std::move(reply)));
}

void CommandRegistry::refuse_arguments(const platform::PageCall& call, const json::Error& error) {
  call.reply(core::fail(fmt::format("invalid arguments for {}: {}", call.command, text(error))));
}

}  // namespace vemlar::runtime
