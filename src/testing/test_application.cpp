#include "testing/test_application.h"

#include <future>
#include <memory>

#include "core/panic.h"
#include "runtime/config.h"
#include "runtime/page_calls.h"

namespace vemlar::test {

TestApplication::TestApplication() {
  VEMLAR_CHECK(shell.create_window(config::main_window()).has_value());
}

runtime::CommandResult<json::Value> TestApplication::invoke(std::string command,
                                                            std::string_view arguments_json,
                                                            std::string window) {
  using Answer = platform::PageCall::Answer;
  const auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  runtime::answer_page(app, {std::move(window), std::move(command),
                             json::parse(arguments_json, json::RepeatedKeys::FailWhenRead).value(),
                             [promise](Answer given) { promise->set_value(std::move(given)); }});
  return answer.get().map([](const std::string& text) { return json::parse(text).value(); });
}

}  // namespace vemlar::test
