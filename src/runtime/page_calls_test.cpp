#include "runtime/page_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/test_application.h"

namespace vemlar::runtime {
namespace {

struct Halve {
  uint8_t number = 0;

  static constexpr auto json_record() {
    return json::record(json::field("number", &Halve::number));
  }
};

CommandResult<int> halve(Caller, Halve arguments) {
  if (arguments.number == 0) throw std::logic_error("a bug");
  if (arguments.number % 2 != 0) return core::fail("That is odd.");
  return arguments.number / 2;
}

core::Task<CommandResult<int>> halve_later(Caller caller, Halve arguments) {
  co_return co_await caller.app.async.blocking([&] { return halve(caller, arguments); });
}

class PageCallsTest : public testing::Test, protected test::TestApplication {
 protected:
  PageCallsTest() { register_shell_operations(app.commands); }

  // The answer's JSON, or the error.
  std::string said(const char* command, const char* arguments = "{}", const char* window = "main") {
    const auto answer = invoke(command, arguments, window);
    return answer ? json::write(*answer) : answer.error();
  }
};

TEST_F(PageCallsTest, InlineAndTaskCommandsAlwaysAnswer) {
  app.commands.add("halve", halve);
  app.commands.add("halve_later", halve_later);
  for (const char* command : {"halve", "halve_later"}) {
    EXPECT_EQ(said(command, R"({"number": 8})"), "4");
    EXPECT_EQ(said(command, R"({"number": 7})"), "That is odd.");
    EXPECT_EQ(said(command, R"({"number": 0})"), "Something went wrong. Try again.");
    for (const char* arguments : {"{}", R"({"number": "8"})", R"({"number": 256})"}) {
      EXPECT_THAT(
          said(command, arguments),
          testing::AllOf(testing::StartsWith(std::string("invalid arguments for ") + command),
                         testing::HasSubstr("number")));
    }
  }
}

TEST_F(PageCallsTest, ShellOperationsNeedAGrantAndCommandsDoNot) {
  app.commands.add("ping", [](Caller) { return CommandResult<>(); });
  constexpr const char* kArguments =
      R"({"event": "e", "title": "t", "width": 9, "height": 9, "x": 0, "y": 0})";
  const struct {
    std::vector<const char*> calls;
    bool main, dialog, per_screen;
  } groups[] = {
      {{"ping"}, true, true, true},
      {{"event:listen", "event:emit", "window:scale_factor", "window:inner_size",
        "window:outer_position", "window:current_monitor", "window:set_size", "window:set_position",
        "window:start_dragging"},
       true,
       true,
       false},
      {{"autostart:enable", "autostart:disable", "autostart:is_enabled", "notification:show"},
       true,
       false,
       false},
      {{"window:center", "window:close"}, false, true, false},
      {{"window:hide", "window_state:save"}, false, false, false},
  };
  for (const auto& group : groups) {
    const std::pair<std::vector<const char*>, bool> windows[] = {
        {{"main"}, group.main},
        {{"after-shift", "away", "notice", "permissions", "quit", "sign-out", "tray", "update"},
         group.dialog},
        {{"live-0", "control-ask-0", "app-lock-1-0", "main-2"}, group.per_screen}};
    for (const auto& [labels, allowed] : windows) {
      for (const char* label : labels) {
        for (const char* call : group.calls) {
          std::ignore = shell.create_window({.label = label});
          const auto answer = invoke(call, kArguments, label);
          EXPECT_EQ(answer ? "" : answer.error(),
                    allowed ? "" : std::string(call) + " is not allowed in this window")
              << label << " " << call;
        }
      }
    }
  }
}

TEST_F(PageCallsTest, LoginItemFailuresAreToldInWordsForThePerson) {
  EXPECT_EQ(said("autostart:enable"), "null");
  EXPECT_EQ(said("autostart:is_enabled"), "true");
  login_item.failing = true;
  EXPECT_EQ(said("autostart:is_enabled"), "false");
  EXPECT_EQ(said("autostart:enable"), "Could not add Vemlar to your startup items.");
  EXPECT_EQ(said("autostart:disable"), "Could not remove Vemlar from your startup items.");
}

}  // namespace
}  // namespace vemlar::runtime
