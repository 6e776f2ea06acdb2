#include "integration/agent.h"

#include <tuple>

#include <fmt/core.h>

#include "core/files.h"
#include "core/panic.h"
#include "platform/data_dir.h"

namespace vemlar::test {
namespace {

// Unless the test says otherwise, the agent's server is a closed port of this computer.
Process::Environment with_defaults(Process::Environment environment) {
  environment.try_emplace("VEMLAR_API_URL", "http://127.0.0.1:1");
  return environment;
}

Process::Environment with_scripts(Process::Environment environment, const TempDir& scripts) {
  environment["VEMLAR_TEST_SCRIPTS"] = scripts.path();
  return with_defaults(std::move(environment));
}

}  // namespace

std::filesystem::path agent_data_dir() { return platform::app_data_dir().value(); }

Agent::Agent(const Environment& environment)
    : Process({program_path("vemlar-agent")}, with_defaults(environment)) {}

DrivenAgent::DrivenAgent(Process::Environment environment)
    : process_({program_path("driven_agent")}, with_scripts(std::move(environment), scripts_)) {}

DrivenAgent::DrivenAgent(Process::Environment environment, const std::filesystem::path& program)
    : process_({program.string()}, with_scripts(std::move(environment), scripts_)) {}

std::string DrivenAgent::script_name() const { return fmt::format("{}.js", scripts_started_); }

DrivenAgent::Outcome DrivenAgent::invoke(std::string_view command, const json::Value& arguments,
                                         std::string_view window) {
  return run(fmt::format("return invoke({}, {})", json::write(command), json::write(arguments)),
             window);
}

void DrivenAgent::start(std::string_view body, std::string_view window) {
  ++scripts_started_;
  put_file(scripts_ / script_name(),
           fmt::format("const {{ invoke, listen, emit }} = window.__VEMLAR__;\n"
                       "export default async () => {{ {}\n}};",
                       body));
  const std::filesystem::path note = scripts_ / fmt::format("{}.next", window);
  VEMLAR_CHECK(core::write_file_atomically(note, "/" + script_name()).has_value());
  std::ignore = eventually([&] { return !exists(note) || !process_.running(); });
}

bool DrivenAgent::granted(std::string_view scope) {
  const auto gate = invoke("consent_view");
  if (!gate) return false;
  for (const json::Value& row : gate->at("scopes")) {
    if (row.at("scope") == scope) return row.at("granted") == true;
  }
  return false;
}

DrivenAgent::Outcome DrivenAgent::run(std::string_view body, std::string_view window) {
  start(body, window);
  const std::filesystem::path done = scripts_ / (script_name() + ".done");
  std::ignore = eventually([&] { return exists(done) || !process_.running(); });
  auto outcome = json::parse(core::read_file(done).value_or(""));
  if (!outcome) {
    const bool taken = !exists(scripts_ / fmt::format("{}.next", window));
    return core::fail(fmt::format("the page {} but gave no answer; the agent printed: {}",
                                  taken ? "took the script" : "never took the script",
                                  process_.output()));
  }
  if (outcome->contains("error")) return core::fail((*outcome)["error"].get<std::string>());
  return Outcome(tl::in_place, std::move((*outcome)["value"]));
}

}  // namespace vemlar::test
