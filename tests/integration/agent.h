#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "testing/process.h"
#include "testing/sandbox.h"

// Starts the whole agent for DESKTOP tests. It uses the test desktop's keyring and data directory,
// so a test can prepare both before and look into both afterwards.
namespace vemlar::test {

[[nodiscard]] std::filesystem::path agent_data_dir();

// The program as it ships.
class Agent : public Process {
 public:
  explicit Agent(const Environment& environment = {});
};

// The same agent with a blank page in its windows, which runs whatever the test asks of it:
//
//   test::DrivenAgent agent({{"VEMLAR_API_URL", server.url()}});
//   const auto sent = agent.invoke("enrol_start", {{"email", "ada@example.com"}});
//
// The agent's setup step has ended by the time the first call is answered. It has some more
// commands: "test_open_window" {label, sticky, takesFocus, minimisable, closable}, "test_windows"
// {label: a prefix}, "test_window_state", "test_window_geometry", "test_unminimise", "test_hide"
// and "test_destroy" {label}, "test_app_lock" {by} (raises the app lock), "test_exit",
// "test_restart" and "test_overflow_stack".
class DrivenAgent {
 public:
  // What the page's promise resolved to, or the text of what it was rejected with.
  using Outcome = core::Result<json::Value, std::string>;

  explicit DrivenAgent(Process::Environment environment = {});
  // Runs `program`, a copy or link of the driven agent elsewhere.
  DrivenAgent(Process::Environment environment, const std::filesystem::path& program);

  [[nodiscard]] Process& process() { return process_; }

  // Calls a command from the page of `window`, through the real bridge.
  Outcome invoke(std::string_view command, const json::Value& arguments = json::Value::object(),
                 std::string_view window = "main");

  // Runs `body` as an async function in that page, with `invoke`, `listen` and `emit` in scope.
  Outcome run(std::string_view body, std::string_view window = "main");

  // The same for a script that ends its page: gives no outcome, and waits only until it is taken.
  void start(std::string_view body, std::string_view window = "main");

  // Whether the consent the agent holds grants `scope`: false too while it cannot say.
  [[nodiscard]] bool granted(std::string_view scope);

 private:
  [[nodiscard]] std::string script_name() const;

  TempDir scripts_;
  Process process_;
  int scripts_started_ = 0;
};

}  // namespace vemlar::test
