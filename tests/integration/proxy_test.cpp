// The web-filter proxy child in the whole agent, with the stand-in program beside it, against the
// test server.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/files.h"
#include "core/text.h"
#include "integration/agent.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using test::eventually;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

// Whether the process is gone: never there, or reaped.
bool gone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// The agent's own folder, holding the driven agent and the stand-in as "vemlar-proxy".
class AgentFolder {
 public:
  AgentFolder() {
    const std::filesystem::path bin = std::filesystem::path(test::program_path("driven_agent"));
    // Beside the build, so that hard links work; removed afterwards.
    dir_ = bin.parent_path() / fmt::format("proxy-agent-{}", getpid());
    std::filesystem::create_directories(dir_);
    place(bin, dir_ / "driven_agent");
    place(bin.parent_path() / "vemlar-fakeproxy", dir_ / "vemlar-proxy");
  }
  ~AgentFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  AgentFolder(const AgentFolder&) = delete;
  AgentFolder& operator=(const AgentFolder&) = delete;

  [[nodiscard]] std::filesystem::path agent() const { return dir_ / "driven_agent"; }

 private:
  static void place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    if (error) std::filesystem::copy_file(from, to);
  }

  std::filesystem::path dir_;
};

class AgentProxy : public testing::Test {
 protected:
  AgentProxy() {
    // Orphans come to this process, so that it can see them reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    EXPECT_TRUE(upload::store_device_credential(keychain, credential));
    org.consent.set(credential.device_id,
                    {.granted = {"network_policy"}, .fields = policy(R"(["news.example"])")});
    test::put_file(scratch / "lines",
                   R"({"blocked":{"url":"https://Example.COM:8443/x","kind":"domain",)"
                   R"("pattern":"example.com","publisher":"Acme"}})"
                   "\nnot json\n{\"listening\":true}\n"
                   R"({"blocked":{"url":"Example.COM/x","kind":"domain","pattern":"example.com"}})"
                   "\n");
  }
  static json::Value policy(std::string_view rules) {
    return json::Value{{"policy", json::Value{{"rules", json::Value::parse(rules)}}}};
  }

  ~AgentProxy() override {
    org.server.refuse_connections();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  test::DrivenAgent& start(const test::Process::Environment& more = {}) {
    agent.reset();
    test::Process::Environment environment{{"VEMLAR_API_URL", org.server.url()},
                                           {"VEMLAR_FAKEPROXY_LOG", (scratch / "log").string()},
                                           {"VEMLAR_FAKEPROXY_LINES", (scratch / "lines").string()},
                                           {"VEMLAR_FAKEPROXY_STATE", " v=3 rules\n"}};
    environment.insert(more.begin(), more.end());
    agent.emplace(environment, folder.agent());
    // The scope and the policy have come.
    EXPECT_TRUE(eventually([&] { return agent->granted("network_policy"); }));
    return *agent;
  }

  [[nodiscard]] std::vector<std::string> logged(std::string_view prefix) const {
    std::vector<std::string> found;
    const std::string text = core::read_file(scratch / "log").value_or("");
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::string_view line = core::pop_field(rest, '\n');
      if (line.starts_with(prefix)) found.emplace_back(line.substr(prefix.size()));
    }
    return found;
  }

  // The last child started, once it listens.
  pid_t child() {
    EXPECT_TRUE(eventually([&] { return !logged("listening").empty(); }));
    const auto pids = logged("pid ");
    if (pids.empty()) return 0;
    std::string_view last = pids.back();
    return core::parse_integer<pid_t>(core::pop_word(last)).value_or(0);
  }

  // Waits for an orphan's end; the agent's own children are the agent's to reap.
  static bool reaped(pid_t pid) {
    return eventually([&] {
      waitpid(pid, nullptr, WNOHANG);
      return gone(pid);
    });
  }

  std::string answer_text(std::string_view command) {
    const auto outcome = agent->run(
        fmt::format("return JSON.stringify(await invoke({}, {{}}))", json::write(command)));
    return outcome ? outcome->get<std::string>() : "refused: " + outcome.error();
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  const test::TempDir scratch;
  const AgentFolder folder;
  std::optional<test::DrivenAgent> agent;
};

TEST_F(AgentProxy, FollowsTheClockAndReportsBlockedPages) {
  start();
  EXPECT_TRUE(logged("args ").empty());  // Clocked out: nothing is started.
  ASSERT_TRUE(agent->invoke("clock_in"));
  const pid_t pid = child();
  ASSERT_NE(pid, 0);

  const std::filesystem::path dir = test::agent_data_dir();
  const auto port = core::read_file(dir / "proxy-port");
  ASSERT_TRUE(port);
  const auto args = logged("args ");
  ASSERT_EQ(args.size(), 1U);
  EXPECT_THAT(args[0], MatchesRegex(fmt::format(
                           "--ca-dir {0} --port {1} --control-port [0-9]+ --control-token-stdin "
                           "--resolve-url {2} --policy {0}/policy.json",
                           dir.string(), *port, org.server.url())));
  EXPECT_EQ(core::read_file(dir / "policy.json"), R"({"rules":["news.example"]})");
  const auto tokens = logged("token ");
  ASSERT_EQ(tokens.size(), 1U);
  EXPECT_THAT(tokens[0], MatchesRegex("[0-9a-f]{64}\\\\n"));
  const std::string bearer = "auth=Bearer " + tokens[0].substr(0, 64);
  EXPECT_THAT(logged("fds "), ElementsAre("0 1 2"));

  ASSERT_TRUE(eventually([&] { return logged("request ").size() >= 2; }));
  auto requests = logged("request ");
  EXPECT_EQ(requests[0], "POST /enforce " + bearer + R"( body={"enforcing":true})");
  EXPECT_THAT(requests[1],
              MatchesRegex("POST /resolver-token " + bearer + R"( body=\{"token":"[^"]+"\})"));

  ASSERT_TRUE(agent->invoke("clock_out"));
  requests = logged("request ");
  EXPECT_THAT(requests, Contains("POST /enforce " + bearer + R"( body={"enforcing":false})"));
  EXPECT_FALSE(gone(pid));

  // The blocked pages, with the junk between them skipped.
  std::vector<json::Value> pages;
  ASSERT_TRUE(eventually([&] {
    pages.clear();
    for (const auto& record : org.intake.records()) {
      if (record.fields.value("type", "") == "activity.policy.blocked") {
        pages.push_back(record.fields);
      }
    }
    return pages.size() == 2;
  })) << agent->process().output();
  for (const auto& page : pages) {
    EXPECT_EQ(page.value("domain", ""), "example.com");
    EXPECT_EQ(page.value("rulePattern", ""), "example.com");
  }
  EXPECT_THAT(json::write(pages), HasSubstr(R"("url":"https://Example.COM:8443/x")"));
  EXPECT_THAT(json::write(pages), HasSubstr(R"("url":"Example.COM/x")"));
  const size_t with_publisher =
      static_cast<size_t>(std::count_if(pages.begin(), pages.end(), [](const json::Value& page) {
        return page.contains("publisher");
      }));
  EXPECT_EQ(with_publisher, 1U);

  // The permissions dialog's view of it.
  const std::string status = answer_text("blocking_status");
  EXPECT_EQ(status, fmt::format(R"({{"available":true,"granted":true,)"
                                R"("pacUrl":"http://127.0.0.1:{}/proxy.pac","pacMoved":false,)"
                                R"("certificatePath":null,"certificateExpires":"2027-06-30",)"
                                R"("certificateRenew":false,"certificateMade":true}})",
                                *port));
  const auto saved = agent->invoke("export_certificate");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(core::read_file(saved->get<std::string>()), core::read_file(dir / "vemlar-ca.crt.pem"));

  // A new policy retires the child; the next start passes the new file.
  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.fields = policy(R"(["games.example"])");
  });
  // Any change brings the organisation's settings with its answer.
  const auto changed = agent->invoke(
      "change_consent", {{"grant", json::Value::array()}, {"withdraw", {"usb_devices"}}});
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_TRUE(agent->invoke("clock_in"));
  ASSERT_TRUE(eventually([&] { return logged("args ").size() == 2; }));
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(core::read_file(dir / "policy.json"), R"({"rules":["games.example"]})");
  EXPECT_THAT(logged("args ").back(), HasSubstr(fmt::format("--port {} ", *port)));
}

// A page retrying a blocked address in a loop: every line reaches the server or is counted as
// dropped in the agent's log, and the agent's memory comes back to where it was.
TEST_F(AgentProxy, ABurstOfBlockedPagesIsRecordedOrCountedInBoundedMemory) {
  constexpr int kBurst = 100'000;
  std::string burst;
  for (int i = 0; i < kBurst; ++i) {
    burst += fmt::format(
        R"({{"blocked":{{"url":"https://loop.example/{}","kind":"domain","pattern":"loop.example"}}}})"
        "\n",
        i);
  }
  test::put_file(scratch / "lines", burst);
  start();
  const pid_t pid = agent->process().pid();
  const std::optional<int64_t> before = test::resident_kib(pid);
  ASSERT_TRUE(before);
  ASSERT_TRUE(agent->invoke("clock_in"));
  ASSERT_NE(child(), 0);

  const auto recorded = [&] {
    std::set<std::string> urls;
    for (const auto& record : org.intake.records()) {
      if (record.fields.value("type", "") == "activity.policy.blocked") {
        urls.insert(record.fields.value("url", ""));
      }
    }
    return urls.size();
  };
  const auto dropped = [&] {
    size_t count = 0;
    const std::string output = agent->process().output();
    constexpr std::string_view kTold = " blocked pages were not recorded";
    for (size_t at = output.find(kTold); at != std::string::npos; at = output.find(kTold, at + 1)) {
      const size_t line = output.rfind("vemlar-agent: ", at);
      if (line == std::string::npos) continue;
      const size_t begin = line + 14;
      count += core::parse_integer<size_t>(std::string_view(output).substr(begin, at - begin))
                   .value_or(0);
    }
    return count;
  };
  // The count is told once a minute, so this waits beyond one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (recorded() + dropped() < static_cast<size_t>(kBurst) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(recorded() + dropped(), static_cast<size_t>(kBurst)) << agent->process().output();
  EXPECT_GT(recorded(), 0U);

  const std::optional<int64_t> after = test::resident_kib(pid);
  ASSERT_TRUE(after);
  if (test::kResidentMemoryIsMeasured) {
    EXPECT_LT(*after - *before, 60 * 1024) << "from " << *before << " KiB to " << *after << " KiB";
  }
}

TEST_F(AgentProxy, TheChildEndsWithTheAgentHoweverItEnds) {
  const struct {
    const char* how;
    std::function<void(test::DrivenAgent&)> end;
  } kEndings[] = {
      {"test_exit", [](test::DrivenAgent& agent) { agent.start(R"(invoke("test_exit"))"); }},
      {"SIGTERM", [](test::DrivenAgent& agent) { agent.process().signal(SIGTERM); }},
      {"SIGKILL", [](test::DrivenAgent& agent) { agent.process().signal(SIGKILL); }},
  };
  std::optional<std::string> port;
  for (const auto& ending : kEndings) {
    SCOPED_TRACE(ending.how);
    start();
    ASSERT_TRUE(agent->invoke("clock_in"));
    const pid_t pid = child();
    ASSERT_NE(pid, 0);
    if (port) {
      // The port it held is free again, so it is reused and the address did not move.
      EXPECT_EQ(core::read_file(test::agent_data_dir() / "proxy-port").value_or(""), port);
      EXPECT_THAT(answer_text("blocking_status"), HasSubstr(R"("pacMoved":false)"));
    }
    port = core::read_file(test::agent_data_dir() / "proxy-port").value_or("");
    ending.end(*agent);
    agent->process().wait();
    EXPECT_TRUE(reaped(pid));
    std::filesystem::remove(scratch / "log");
  }
}

TEST_F(AgentProxy, ARestartStopsTheChildAndTheNextStartsOnTheSamePort) {
  start();
  ASSERT_TRUE(agent->invoke("clock_in"));
  const pid_t pid = child();
  const auto port = core::read_file(test::agent_data_dir() / "proxy-port");
  std::filesystem::remove(scratch / "log");
  agent->start(R"(invoke("test_restart"))");
  EXPECT_TRUE(reaped(pid));
  // The next clock-in after the restart brings a child back.
  ASSERT_TRUE(eventually([&] { return agent->invoke("clock_out").has_value(); }));
  ASSERT_TRUE(agent->invoke("clock_in"));
  ASSERT_NE(child(), 0);
  // What the restart left open without close-on-exec stays the agent's.
  EXPECT_THAT(logged("fds "), ElementsAre("0 1 2"));
  EXPECT_EQ(core::read_file(test::agent_data_dir() / "proxy-port"), port);
  EXPECT_THAT(answer_text("blocking_status"), HasSubstr(R"("pacMoved":false)"));
}

}  // namespace
}  // namespace vemlar
