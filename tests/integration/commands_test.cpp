// The commands of the windows in the whole agent, through the real bridge, against the test server.

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/test_queue.h"
#include "testing/notification_server.h"
#include "testing/tray_host.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

using test::eventually;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view kNotRead =
    "The saved sign-in cannot be read right now. Try again after unlocking this computer.";

// What the server took, as the type of each record.
std::vector<std::string> types(const testserver::Intake& intake) {
  std::vector<std::string> seen;
  for (const auto& record : intake.records()) {
    seen.push_back(record.fields.value("type", "") +
                   (record.fields.contains("auto") ? " auto" : ""));
  }
  return seen;
}

class AgentCommands : public testing::Test {
 protected:
  void enrol() { ASSERT_TRUE(upload::store_device_credential(keychain, credential)); }

  test::DrivenAgent& start() {
    agent.emplace(test::Process::Environment{{"VEMLAR_API_URL", org.server.url()}});
    return *agent;
  }

  // The page's answer exactly as it came, keys in order.
  std::string answer_text(std::string_view command, std::string_view window = "main",
                          std::string_view arguments = "{}") {
    const auto outcome = agent->run(
        fmt::format("return JSON.stringify(await invoke({}, {}))", json::write(command), arguments),
        window);
    return outcome ? outcome->get<std::string>() : "refused: " + outcome.error();
  }

  void open_window(const char* label) {
    ASSERT_TRUE(agent->invoke("test_open_window", {{"label", label}}));
  }

  // Starts keeping what the main window hears of `event` in `window.heard`.
  void listen_in_main(std::string_view event) {
    ASSERT_TRUE(agent->run(
        fmt::format("window.heard = []; await listen({}, (payload) => window.heard.push(payload));",
                    json::write(event))));
  }

  json::Value heard() { return agent->run("return window.heard").value(); }

  // Starts the enrolled agent with the server's answer carrying `fields` and the person's name
  // `name`, and waits until the agent has taken that answer: the greeting is the last of it to go
  // in, and a name kept from an earlier run differs.
  void start_answered(json::Value fields, const std::string& name) {
    fields["personName"] = name;
    org.consent.update(credential.device_id,
                       [&](testserver::Consent::State& state) { state.fields = fields; });
    enrol();
    start();
    ASSERT_TRUE(eventually([&] {
      const auto view = agent->invoke("tray_view");
      return view && view->at("hello") == "Hello, " + name;
    })) << agent->process().output();
  }

  std::vector<test::OutboxRow> queued() {
    return test::outbox_rows(test::agent_data_dir() / "queue.db",
                             queue::keystore::load_key(keychain)->value());
  }

  std::string saved_session() {
    return core::read_file(test::agent_data_dir() / "session.json").value_or("");
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  std::optional<test::DrivenAgent> agent;
};

TEST_F(AgentCommands, ThePersonClocksInFromTheTrayAndOutFromTheClock) {
  enrol();
  start();
  open_window("tray");
  listen_in_main("vemlar://session");

  const std::string in = answer_text("clock_in", "tray");
  EXPECT_THAT(in, testing::MatchesRegex(R"(\{"clockedIn":true,"paused":false,"pausedSinceMs":null,)"
                                        R"("sinceMs":[0-9]+,"ceilingMs":43200000\})"));
  const int64_t since_ms = json::parse(in).value().at("sinceMs").get<int64_t>();
  EXPECT_EQ(session::persist::load(test::agent_data_dir()),
            (session::SessionState{.since_ms = since_ms, .clocked_in = true}));
  EXPECT_EQ(json::write(heard()),
            fmt::format(R"([{{"cause":"manual","session":{{"ceilingMs":43200000,"clockedIn":true,)"
                        R"("paused":false,"pausedSinceMs":null,"sinceMs":{}}}}}])",
                        since_ms));

  EXPECT_EQ(answer_text("clock_out"), R"({"clockedIn":false,"paused":false,"pausedSinceMs":null,)"
                                      R"("sinceMs":null,"ceilingMs":43200000})");
  EXPECT_FALSE(session::persist::load(test::agent_data_dir()).clocked_in);
  EXPECT_EQ(heard().size(), 2u);
  ASSERT_TRUE(eventually([&] { return org.intake.records().size() == 2; }))
      << agent->process().output();
  EXPECT_THAT(types(org.intake),
              ElementsAre("activity.session.clocked_in", "activity.session.clocked_out"));
}

TEST_F(AgentCommands, PunchesAtOnceAreOneAndABreakLeftOpenIsEndedOnce) {
  enrol();
  test::put_file(test::agent_data_dir() / "session.json",
                 R"({"clocked_in":true,"since_ms":1767225600000,"paused_since_ms":1767229200000})");
  start();
  listen_in_main("vemlar://session");
  ASSERT_TRUE(eventually([&] { return !saved_session().contains("paused_since_ms\":1"); }));

  const auto since = agent->run(
      "const all = await Promise.all(Array.from({ length: 20 }, () => invoke('clock_out')));"
      "await Promise.all(Array.from({ length: 20 }, () => invoke('clock_in')));"
      "return all.filter((each) => !each.clockedIn).length;");
  EXPECT_EQ(since, json::Value(20));
  EXPECT_EQ(heard().size(), 2u);
  ASSERT_TRUE(eventually([&] { return org.intake.records().size() == 3; }));
  EXPECT_THAT(types(org.intake),
              ElementsAre("activity.session.resumed", "activity.session.clocked_out",
                          "activity.session.clocked_in"));
}

TEST_F(AgentCommands, QuitAsksWhileClockedInAndClockingOutEndsTheAgent) {
  const test::Screen screen;
  enrol();
  start();
  open_window("tray");
  ASSERT_TRUE(agent->invoke("clock_in"));
  EXPECT_EQ(agent->invoke("quit_request", {}, "tray"), json::Value());
  ASSERT_TRUE(eventually([&] { return screen.shows("quit"); }));
  EXPECT_EQ(screen.title("quit"), "Vemlar — Quit");
  EXPECT_EQ(screen.rect("quit")->size, (platform::Size{400, 300}));
  EXPECT_TRUE(agent->process().running());

  agent->start(R"(invoke("clock_out_and_quit"))", "quit");
  EXPECT_EQ(agent->process().wait(), 0);
  EXPECT_FALSE(session::persist::load(test::agent_data_dir()).clocked_in);
  EXPECT_THAT(types(org.intake), testing::Contains("activity.session.clocked_out"));

  // Clocked out, Quit quits at once.
  start();
  agent->start(R"(invoke("quit_request"))", "main");
  EXPECT_EQ(agent->process().wait(), 0);
}

TEST_F(AgentCommands, SigningOutAnswersEachSituationAsItStands) {
  start();
  listen_in_main("vemlar://signed-out");
  EXPECT_EQ(answer_text("sign_out", "main", R"({"discard":true})"),
            R"({"signedOut":true,"unsent":0})");
  EXPECT_EQ(answer_text("enrolment_status"), R"("none")");

  ASSERT_TRUE(keychain.write(upload::kCredentialAccount, "{", platform::SecretKind::Text));
  EXPECT_EQ(answer_text("enrolment_status"), R"("corrupt")");
  EXPECT_EQ(answer_text("sign_out"), "refused: " + std::string(kNotRead));

  enrol();
  EXPECT_EQ(answer_text("enrolment_status"), R"("enrolled")");
  ASSERT_TRUE(agent->invoke("clock_in"));
  const std::pair<uint16_t, std::string> kRefusals[] = {
      {404, "Your organisation's Brastel is older than this app and cannot sign a device out yet."},
      {500,
       "Signing out needs a connection, so Brastel can close this computer. Try again when "
       "online."}};
  for (const auto& [status, text] : kRefusals) {
    org.server.script("/v1/devices/revoke", testserver::refusal(status, ""));
    EXPECT_EQ(answer_text("sign_out", "main", R"({"discard":true})"), "refused: " + text);
  }
  EXPECT_FALSE(session::persist::load(test::agent_data_dir()).clocked_in);

  // The agent started unenrolled, so nothing but the sign-out sends; here it cannot.
  ASSERT_TRUE(agent->invoke("clock_in"));
  org.server.script("/v1/ingest", testserver::refusal(503, ""));
  EXPECT_EQ(answer_text("sign_out"), R"({"signedOut":false,"unsent":4})");
  EXPECT_EQ(queued().size(), 4u);

  EXPECT_EQ(answer_text("sign_out", "main", R"({"discard":true})"),
            R"({"signedOut":true,"unsent":0})");
  EXPECT_EQ(upload::load_device_credential(keychain).value(), std::nullopt);
  EXPECT_EQ(heard(), json::Value::array({"self"}));
  EXPECT_THAT(agent->process().output(),
              testing::HasSubstr("vemlar-agent: signed out (self); 4 queued rows discarded"));
  EXPECT_THAT(queued(), IsEmpty());
  EXPECT_THAT(org.intake.records(), IsEmpty());

  // Where the address is not one to send a secret to, nothing happens.
  enrol();
  agent.emplace(test::Process::Environment{{"VEMLAR_API_URL", "http://example.com"}});
  ASSERT_TRUE(agent->invoke("clock_in"));
  EXPECT_EQ(answer_text("sign_out"), "refused: Brastel's address is not usable on this computer.");
  EXPECT_TRUE(session::persist::load(test::agent_data_dir()).clocked_in);
}

TEST_F(AgentCommands, TheTrayGreetsAndTheDialogsComeForward) {
  const test::Screen screen;
  const test::TrayHost tray;
  start();
  EXPECT_EQ(agent->invoke("set_tray_greeting", {{"state", "working"}}), json::Value());
  EXPECT_TRUE(eventually([&] {
    const auto icon = tray.wait_for_icon();
    return icon && icon->tooltip == "Vemlar — Vemlar · working";
  }));

  EXPECT_EQ(agent->invoke("open_dialog", {{"kind", "notice"}}), json::Value());
  ASSERT_TRUE(eventually([&] { return screen.focused() == "notice"; }));
  EXPECT_EQ(screen.title("notice"), "Vemlar — Monitoring notice");
  screen.minimise("notice");
  ASSERT_TRUE(eventually([&] { return !screen.shows("notice"); }));
  EXPECT_EQ(agent->invoke("open_dialog", {{"kind", "notice"}}), json::Value());
  EXPECT_TRUE(eventually([&] { return screen.focused() == "notice"; }));
  EXPECT_EQ(screen.count("notice"), 1u);
}

TEST_F(AgentCommands, TheTrayGreetsThePersonByTheNameTheServerGives) {
  const test::TrayHost tray;
  start_answered(json::Value::object(), "Ann");
  EXPECT_EQ(agent->invoke("set_tray_greeting", {{"state", "working"}}), json::Value());
  std::optional<test::TrayHost::Icon> icon;
  EXPECT_TRUE(eventually([&] {
    icon = tray.wait_for_icon();
    return icon && icon->tooltip == "Vemlar — Hello, Ann · working";
  })) << (icon ? icon->tooltip : "no icon");
}

TEST_F(AgentCommands, AnUnreadNoticeOpensBeforeTheClockStarts) {
  const test::Screen screen;
  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.basis = "employment";
    state.read = false;
  });
  start_answered(json::Value::object(), "Ann");
  EXPECT_EQ(agent->invoke("consent_view").value().at("noticeUnread"), "1");

  EXPECT_EQ(agent->invoke("clock_in").value().at("clockedIn"), false);
  EXPECT_TRUE(eventually([&] { return screen.shows("notice"); }));
  EXPECT_FALSE(session::persist::load(test::agent_data_dir()).clocked_in);

  ASSERT_TRUE(agent->invoke("acknowledge_notice", {{"version", "1"}}));
  EXPECT_EQ(agent->invoke("clock_in").value().at("clockedIn"), true);
}

TEST_F(AgentCommands, AnUpdateIsAskedForAtMostOnceAMinuteAndAnnouncedOnceAcrossARestart) {
  const test::NotificationServer notifications;
  start_answered({{"latestAgentVersion", "0.12.0"}, {"downloadUrl", "https://example.com/get"}},
                 "Ann");
  // What the notifications said, title and body.
  const auto told = [&] {
    std::vector<std::string> seen;
    for (const auto& each : notifications.received()) seen.push_back(each.title + ": " + each.body);
    return seen;
  };
  EXPECT_EQ(agent->invoke("update_status").value().at("target"), "0.12.0");
  EXPECT_TRUE(agent->invoke("update_status"));
  ASSERT_TRUE(eventually([&] { return !notifications.received().empty(); }));

  // Required now; the first check asks, the second within the minute answers what it heard.
  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.fields["minAgentVersion"] = "9.0.0";
  });
  const size_t asked = org.consent.queries(credential.device_id).size();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(agent->invoke("check_update_now").value().at("required"), true) << i;
  }
  EXPECT_EQ(org.consent.queries(credential.device_id).size(), asked + 1);
  // An agent that must be updated records nothing.
  const auto view = agent->invoke("consent_view");
  ASSERT_TRUE(view) << view.error();
  for (const json::Value& row : view->at("scopes")) {
    EXPECT_EQ(row.at("granted"), false) << row.at("scope");
  }

  agent->process().signal(SIGTERM);
  agent->process().wait();
  agent.reset();
  start_answered({{"latestAgentVersion", "0.12.0"}}, "Bea");
  EXPECT_TRUE(agent->invoke("update_status"));
  // A later version is still announced, and after the first: the restart announced nothing.
  org.consent.update(credential.device_id, [](testserver::Consent::State& state) {
    state.fields = {{"latestAgentVersion", "0.13.0"}};
  });
  EXPECT_EQ(agent->invoke("check_update_now").value().at("target"), "0.13.0");
  EXPECT_TRUE(agent->invoke("update_status"));
  EXPECT_TRUE(eventually([&] { return notifications.received().size() >= 2; }));
  EXPECT_THAT(told(), ElementsAre("Update ready: Vemlar 0.12.0. Click the Vemlar icon to get it.",
                                  "Update ready: Vemlar 0.13.0. Click the Vemlar icon to get it."));
}

TEST_F(AgentCommands, ALinkIsHandedToTheDesktopsHandlerOnlyWhenItIsSafe) {
  // A browser of the test's own, which notes what it was given.
  const std::filesystem::path home = std::getenv("HOME");
  const std::filesystem::path noted = home / "opened";
  test::put_file(home / ".local/share/applications/recorder.desktop",
                 fmt::format("[Desktop Entry]\nType=Application\nName=Recorder\n"
                             "Exec=sh -c 'printf %s \"$1\" >> {}' sh %u\n"
                             "MimeType=x-scheme-handler/https;\n",
                             noted.string()));
  test::put_file(home / ".config/mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n");
  start();
  const std::string unusable = "refused: That download link is not usable. Ask your IT team.";
  const std::pair<std::string, bool> kCases[] = {
      {"https://", true},
      {"https://" + std::string(2041, 'a'), false},
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {"https://example.com/\tx", false},
      {"https://example.com/\u00a0", false},
  };
  for (const auto& [url, opened] : kCases) {
    EXPECT_EQ(answer_text("open_download_url", "main", json::write(json::Value{{"url", url}})),
              opened ? "null" : unusable)
        << url;
  }
  EXPECT_TRUE(eventually([&] { return core::read_file(noted).value_or("") == "https://"; }));
}

TEST_F(AgentCommands, RestartingStartsANewAgentThatReportsNoCrash) {
  start();
  agent->start(R"(invoke("restart_agent"))");
  ASSERT_TRUE(eventually([&] {
    const std::string output = agent->process().output();
    const size_t first = output.find("  version=0.11.0  enrolled=");
    return first != std::string::npos &&
           output.find("  version=0.11.0  enrolled=", first + 1) != std::string::npos;
  })) << agent->process().output();
  EXPECT_THAT(diagnostics::pending(diagnostics::directory(test::agent_data_dir())), IsEmpty());
}

}  // namespace
}  // namespace vemlar
