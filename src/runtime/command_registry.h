#pragma once

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json.h"
#include "core/result.h"
#include "core/task.h"
#include "platform/shell.h"

namespace vemlar::runtime {

class Application;

struct Caller {
  Application& app;
  std::string window;  // The label of the calling window.
};

// The error is a sentence for the person; the window shows it unchanged.
template <typename T = void>
using CommandResult = core::Result<T, std::string>;

// The commands that the web windows can call. A body is a function (or lambda) of a Caller and,
// if it has arguments, a JSON record of them, both by value:
//
//   CommandResult<bool> set_clock_scale(Caller caller, ScaleArguments arguments);
//   core::Task<CommandResult<Offer>> enrol_verify(Caller caller, VerifyArguments arguments);
//
// The first kind runs inline on the main thread and must not block; the second runs as a task.
// Arguments that do not fit the record fail the call before the body runs.
class CommandRegistry {
 public:
  // Only while the application is being assembled.
  template <typename Body>
  void add(std::string name, Body body) {
    add_handler(std::move(name), handler_for(std::function(std::move(body))));
  }

  void dispatch(Application& app, platform::PageCall call) const;

 private:
  using Answer = platform::PageCall::Answer;
  using Handler = std::function<void(Application&, platform::PageCall)>;

  template <typename Outcome>
  static Handler handler_for(std::function<Outcome(Caller)> body) {
    return [body](Application& app, platform::PageCall call) {
      answer(app, body(Caller{app, call.window}), std::move(call.reply));
    };
  }

  template <typename Outcome, typename Arguments>
  static Handler handler_for(std::function<Outcome(Caller, Arguments)> body) {
    static_assert(!std::is_reference_v<Arguments>, "a task outlives its caller's arguments");
    return [body](Application& app, platform::PageCall call) {
      auto arguments = json::from_value<Arguments>(call.arguments);
      if (!arguments) return refuse_arguments(call, arguments.error());
      answer(app, body(Caller{app, call.window}, std::move(*arguments)), std::move(call.reply));
    };
  }

  template <typename T>
  static void answer(Application&, const CommandResult<T>& result,
                     const std::function<void(Answer)>& reply) {
    reply(encode(result));
  }

  template <typename T>
  static void answer(Application& app, core::Task<CommandResult<T>> task,
                     std::function<void(Answer)> reply) {
    answer_later(app, encode_later(std::move(task)), std::move(reply));
  }

  template <typename T>
  static Answer encode(const CommandResult<T>& result) {
    if (!result) return core::fail(result.error());
    if constexpr (std::is_void_v<T>) {
      return "null";
    } else {
      return json::write(*result);
    }
  }

  template <typename T>
  static core::Task<Answer> encode_later(core::Task<CommandResult<T>> task) {
    const CommandResult<T> result = co_await std::move(task);
    co_return encode(result);
  }

  static void answer_later(Application& app, core::Task<Answer> task,
                           std::function<void(Answer)> reply);
  static void refuse_arguments(const platform::PageCall& call, const json::Error& error);
  void add_handler(std::string name, Handler handler);

  std::map<std::string, Handler> handlers_;
};

}  // namespace vemlar::runtime
