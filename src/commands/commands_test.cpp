#include "commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "commands/autoclock.h"
#include "commands/consent.h"
#include "commands/dialogs.h"
#include "commands/enrol.h"
#include "commands/views.h"
#include "core/files.h"
#include "live/ask.h"
#include "model/clockzone.h"
#include "model/consent.h"
#include "model/greeting.h"
#include "model/live.h"
#include "model/update.h"
#include "platform/fake/fake_screen_permission.h"
#include "queue/test_queue.h"
#include "runtime/config.h"
#include "testing/sandbox.h"
#include "testing/test_application.h"
#include "upload/credential.h"

namespace vemlar::commands {
namespace {

using platform::FakeNotifier;
using testing::ElementsAre;
using testing::IsEmpty;

// The answer's JSON, or the error after "refused: ".
std::string said(const runtime::CommandResult<json::Value>& answer) {
  return answer ? json::write(*answer) : "refused: " + answer.error();
}

class Commands : public testing::Test, public test::TestApplication {
 protected:
  Commands() {
    register_commands(app.commands);
    register_enrolment(app.commands);
    register_consent(app.commands);
    autoclock::register_auto_clocking(app.commands);
    app.manage(greeting);
    app.manage(update);
  }
  ~Commands() override {
    clockzone::OFFSET_MINS = clockzone::kUnknownOffset;
    live::CONTROLLING = false;
    live::STOP = false;
  }

  std::string call(std::string command, std::string_view arguments = "{}",
                   std::string window = "main") {
    return said(invoke(std::move(command), arguments, std::move(window)));
  }

  greeting::SharedGreeting greeting;
  update::SharedUpdate update;
};

// What the dispatcher says at once: the refusal of a name it does not know, or of arguments.
std::optional<std::string> first_word(runtime::Application& app, std::string name) {
  // A body that runs as a task answers after this returns, so the answer may not land here.
  auto heard = std::make_shared<std::optional<std::string>>();
  app.commands.dispatch(
      app, {"tray", name, json::Value::object(), [heard](const platform::PageCall::Answer& answer) {
              if (!answer) *heard = answer.error();
            }});
  return *heard;
}

TEST_F(Commands, EveryNameOfTheTableIsHandledOnceItsBodyIsBuilt) {
  std::set<std::string_view> names;
  for (const Command& command : kCommandTable) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(names.insert(command.name).second);
    const bool built = command.body == Body::Here || command.body == Body::Enrolment ||
                       command.body == Body::Consent || command.body == Body::AutoClocking;
    const std::string unknown = fmt::format("unknown command {}", command.name);
    EXPECT_EQ(first_word(app, std::string(command.name)) == unknown, !built);
  }
  // Names are matched exactly.
  for (const char* name : {"clock_in ", "Clock_In", "CLOCK_IN", " clock_in"}) {
    EXPECT_EQ(first_word(app, name), fmt::format("unknown command {}", name));
  }
}

TEST_F(Commands, ArgumentsOutsideTheirTypeAreRefusedBeforeTheBodyRuns) {
  const struct {
    const char* command;
    const char* arguments;
    std::string answer;
    int32_t offset_after;
  } kCases[] = {
      {"set_clock_offset", R"({"mins":840})", "null", 840},
      {"set_clock_offset", R"({"mins":-840})", "null", -840},
      {"set_clock_offset", R"({"mins":841})", "null", -840},
      {"set_clock_offset", R"({"mins":-841})", "null", -840},
      {"set_clock_offset", R"({"mins":-2147483648})", "null", -840},
      {"set_clock_offset", R"({"mins":3000000000})",
       "refused: invalid arguments for set_clock_offset: value not allowed: mins", -840},
      {"set_clock_scale", R"({"percent":100})", "null", -840},
      {"set_clock_scale", R"({"percent":90})", "refused: That is not one of the sizes.", -840},
      {"set_clock_scale", R"({"percent":-5})",
       "refused: invalid arguments for set_clock_scale: value not allowed: percent", -840},
      {"set_clock_scale", R"({"percent":1.5})",
       "refused: invalid arguments for set_clock_scale: wrong type: percent", -840},
      {"tray_fit", R"({"height":"300"})",
       "refused: invalid arguments for tray_fit: wrong type: height", -840},
      {"tray_fit", R"({"height":300})", "null", -840},
      {"sign_out", R"({"discard":"yes"})",
       "refused: invalid arguments for sign_out: wrong type: discard", -840},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.arguments);
    EXPECT_EQ(call(each.command, each.arguments), each.answer);
    EXPECT_EQ(clockzone::OFFSET_MINS, each.offset_after);
  }
}

TEST_F(Commands, OnlyABannerStopsControlAndOnlyAnAskWindowAnswers) {
  const struct {
    const char* window;
    bool controlled;
    bool stops;
  } kStops[] = {{"live-0", true, true},
                {"main", true, false},
                {"live-0", false, false},
                {"live", true, false}};
  for (const auto& each : kStops) {
    live::CONTROLLING = each.controlled;
    live::STOP = false;
    EXPECT_EQ(call("control_stop", "{}", each.window), "null");
    EXPECT_EQ(live::STOP, each.stops) << each.window;
  }

  for (const auto& [window, handed_on] :
       {std::pair("control-ask-0", true), std::pair("main", false),
        std::pair("control-ask", false)}) {
    core::OneShot<bool> ask;
    live::ANSWER.put(ask.sender());
    EXPECT_EQ(call("control_answer", R"({"allow":true})", window), "null");
    const auto sender = live::ANSWER.take();
    EXPECT_EQ(!sender.has_value(), handed_on) << window;
    if (handed_on) {
      EXPECT_EQ(app.async.block_on(ask.receive()), true);
    }
  }
  EXPECT_EQ(call("control_answer", "{}", "control-ask-0"),
            "refused: invalid arguments for control_answer: missing field: allow");
}

TEST_F(Commands, DialogsOpenOnceAndComeForwardWhenAskedAgain) {
  ASSERT_TRUE(shell.create_window(config::tray_window()));
  shell.show("tray");
  for (const char* kind : {"Sign-out", "sign_out", "Quit", "quit "}) {
    EXPECT_EQ(call("open_dialog", fmt::format(R"({{"kind":"{}"}})", kind)),
              "refused: There is no such window.");
  }
  EXPECT_TRUE(shell.is_visible("tray"));

  EXPECT_EQ(call("open_dialog", R"({"kind":"notice"})"), "null");
  EXPECT_FALSE(shell.is_visible("tray"));
  const auto opened = shell.state().windows.at("notice").spec;
  EXPECT_EQ(opened.title, "Vemlar — Monitoring notice");
  EXPECT_EQ(opened.page, "index.html?view=notice");
  EXPECT_EQ(opened.size, (platform::Size{500, 540}));
  EXPECT_EQ(opened.min_size, (platform::Size{380, 360}));
  EXPECT_TRUE(opened.resizable && opened.centred && opened.always_on_top && opened.transparent);
  EXPECT_FALSE(opened.maximizable || opened.decorated);

  shell.focus("main");
  shell.change([](auto& state) {
    state.windows.at("notice").minimised = true;
    state.windows.at("notice").visible = false;
  });
  EXPECT_EQ(call("open_dialog", R"({"kind":"notice"})"), "null");
  EXPECT_EQ(shell.state().focused, "notice");
  EXPECT_TRUE(shell.is_visible("notice"));
  EXPECT_FALSE(shell.is_minimised("notice"));

  shell.change([](auto& state) { state.create_error = "no display"; });
  EXPECT_EQ(call("open_dialog", R"({"kind":"quit"})"),
            "refused: That window could not open: no display");
  EXPECT_FALSE(dialog_window("quit")->resizable);
}

TEST_F(Commands, OnlyAnHttpsLinkWithoutBlanksOrControlsIsOpened) {
  const std::string longest = "https://" + std::string(2040, 'a');
  const struct {
    std::string url;
    bool opened;
  } kCases[] = {
      {"https://", true},
      {longest, true},
      {longest + "a", false},
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\t", false},
      {"https://example.com/\u00a0", false},
      {"https://example.com/\u3000", false},
      {"https://example.com/\u0085", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/caf\u00e9", true},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.url);
    const size_t before = shell.state().opened.size();
    EXPECT_EQ(
        call("open_download_url", json::write(json::Value{{"url", each.url}})),
        each.opened ? "null" : "refused: That download link is not usable. Ask your IT team.");
    EXPECT_EQ(shell.state().opened.size(), before + (each.opened ? 1 : 0));
  }
  shell.change([](auto& state) { state.open_error = "no handler"; });
  EXPECT_EQ(call("open_download_url", R"({"url":"https://a"})"),
            "refused: Could not open your browser. Copy the link from your IT team.");

  EXPECT_EQ(call("open_update"), "refused: There is no download link yet. Ask your IT team.");
}

TEST_F(Commands, AutomaticPunchesTellTheTimeOfTheWindowsClock) {
  const struct {
    int32_t offset;
    int64_t at_ms;
    const char* line;
  } kCases[] = {
      {clockzone::kUnknownOffset, 0, "Started"},
      {330, 0, "Started at 05:30 AM"},
      {-60, 0, "Started at 11:00 PM"},
      {0, 12 * 3'600'000, "Started at 12:00 PM"},
      {0, 0, "Started at 12:00 AM"},
      {0, -1, "Started at 11:59 PM"},
      {-840, 9 * 3'600'000 + 5 * 60'000 + 14 * 3'600'000, "Started at 09:05 AM"},
  };
  for (const auto& each : kCases) {
    clockzone::OFFSET_MINS = each.offset;
    EXPECT_EQ(auto_line("Started", each.at_ms), each.line) << each.offset << " " << each.at_ms;
  }
}

TEST_F(Commands, AnUpdateIsAnnouncedOncePerVersionAcrossRestarts) {
  update.set(update::UpdateRequirement::evaluate(std::nullopt, "0.12.0", "https://get"));
  const FakeNotifier::Shown ready{"Update ready",
                                  "Vemlar 0.12.0. Click the Vemlar icon to get it."};
  EXPECT_EQ(json::parse(call("update_status")).value().at("target"), "0.12.0");
  EXPECT_EQ(call("update_status"), call("update_status"));
  EXPECT_THAT(notifier.shown(), ElementsAre(ready));
  EXPECT_EQ(core::read_file(data_dir / "update.told"), "0.12.0");

  {
    // The next run finds the file, with a line end that a person may have added.
    test::put_file(data_dir / "update.told", "0.12.0\n");
    test::TestApplication next;
    register_commands(next.app.commands);
    next.app.manage(update);
    std::filesystem::copy_file(data_dir / "update.told", next.data_dir / "update.told");
    EXPECT_TRUE(next.invoke("update_status"));
    EXPECT_THAT(next.notifier.shown(), IsEmpty());
  }

  update.set(update::UpdateRequirement::evaluate(std::nullopt, "0.13.0", std::nullopt));
  EXPECT_TRUE(invoke("update_status"));
  EXPECT_EQ(notifier.shown().size(), 2u);
  // Available without a latest version: nothing to announce.
  update.set({.available = true});
  core::discard_file(data_dir / "update.told");
  EXPECT_TRUE(invoke("update_status"));
  EXPECT_FALSE(exists(data_dir / "update.told"));

  update.set(update::UpdateRequirement::evaluate(std::nullopt, "0.12.0", "https://get/it"));
  EXPECT_EQ(call("open_update"), "null");
  EXPECT_THAT(shell.state().opened, ElementsAre("https://get/it"));
}

TEST_F(Commands, TheTrayShowsWhoItGreetsAndTheClocksSize) {
  greeting::set(greeting, "  Ann O'Neil");
  EXPECT_EQ(call("set_tray_greeting", R"({"state":" working "})"), "null");
  EXPECT_EQ(tray.icon.tooltip, "Vemlar — Hello, Ann · working");
  EXPECT_EQ(call("set_tray_greeting", R"({"state":"   "})"), "null");
  EXPECT_EQ(tray.icon.tooltip, "Vemlar — Hello, Ann");
  greeting::set(greeting, std::nullopt);
  EXPECT_EQ(call("set_tray_greeting", R"({"state":"off"})"), "null");
  EXPECT_EQ(tray.icon.tooltip, "Vemlar — Vemlar · off");

  update.set(update::UpdateRequirement::evaluate("0.12.0", std::nullopt, std::nullopt));
  EXPECT_EQ(call("set_clock_scale", R"({"percent":200})"), "null");
  EXPECT_EQ(call("tray_view"), json::write(json::parse(R"({"hello":null,"current":"0.11.0",
      "available":"0.12.0","clockVisible":true,"scale":200,
      "scales":[40,50,60,80,100,125,150,200,250]})")
                                               .value()));
  EXPECT_EQ(call("app_info"), R"({"source":"other","version":"0.11.0"})");

  test::TestApplication dormant;
  register_commands(dormant.app.commands);
  EXPECT_EQ(said(dormant.invoke("tray_view")),
            "refused: tray_view cannot run while Vemlar is not recording");
}

TEST_F(Commands, AlertsOfTheClockAreShownOnlyForTheirExactKinds) {
  for (const char* kind : {"screen", "Screen", "ceiling", "other"}) {
    EXPECT_EQ(call("clock_alert", fmt::format(R"({{"kind":"{}"}})", kind)), "null");
  }
  EXPECT_THAT(
      notifier.shown(),
      ElementsAre(
          FakeNotifier::Shown{"Screen permission is off", "Click the Vemlar icon to fix it."},
          FakeNotifier::Shown{"Recording stopped", "Over 12 hours. Clock out to finish the day."}));
}

TEST_F(Commands, TheDesktopAsksNoPermissionToSeeTheScreen) {
  app.manage(pipeline::SharedGate(consent::ConsentGate::from_scopes({"screenshots"})));
  const std::pair<const char*, const char*> kCases[] = {
      {"screen_recording_status", "true"},
      {"recheck_screen_permission", "true"},
      {"request_screen_recording", "true"},
      {"capture_blocked", "false"},
      {"open_screen_recording_settings", "null"},
      {"open_automation_settings", "null"},
      {"request_browser_access", "[]"},
      {"last_lock", "null"},
      {"clock_zone", "null"},
  };
  for (const auto& [command, answer] : kCases) EXPECT_EQ(call(command), answer) << command;
  EXPECT_THAT(shell.state().opened, IsEmpty());
}

TEST_F(Commands, WhereTheDesktopAsksTheCommandsTellItsAnswerAndAskOnlyForScreenshots) {
  const auto permission = std::make_shared<platform::FakeScreenPermission>();
  app.manage(std::shared_ptr<platform::ScreenPermission>(permission));
  const pipeline::SharedGate gate(consent::ConsentGate::from_scopes({"active_app_name"}));
  app.manage(gate);
  const struct {
    platform::ScreenPermit permit;
    bool screenshots;
    const char* blocked;
    const char* permitted;
  } cases[] = {
      {platform::ScreenPermit::NotAsked, false, "false", "false"},
      {platform::ScreenPermit::NotAsked, true, "true", "false"},
      {platform::ScreenPermit::Waiting, true, "true", "false"},
      {platform::ScreenPermit::Refused, true, "true", "false"},
      {platform::ScreenPermit::Refused, false, "false", "false"},
      {platform::ScreenPermit::Granted, true, "false", "true"},
  };
  for (const auto& c : cases) {
    permission->permit = c.permit;
    gate.set(consent::ConsentGate::from_scopes(
        c.screenshots ? std::vector<std::string>{"screenshots"} : std::vector<std::string>{}));
    const std::string name(platform::text(c.permit));
    EXPECT_EQ(call("capture_blocked"), c.blocked) << name << " " << c.screenshots;
    EXPECT_EQ(call("screen_recording_status"), c.permitted) << name;
    EXPECT_EQ(call("recheck_screen_permission"), c.permitted) << name;
    EXPECT_EQ(call("request_screen_recording"), c.permitted) << name;
  }
  // Only the case not asked yet, with screenshots granted, asked.
  EXPECT_TRUE(test::eventually([&] { return permission->asked == 1; }));
  EXPECT_EQ(permission->asked_again, 0);

  permission->permit = platform::ScreenPermit::Refused;
  EXPECT_EQ(call("open_screen_recording_settings"), "null");
  EXPECT_TRUE(test::eventually([&] { return permission->asked_again == 1; }));
  EXPECT_EQ(permission->asked, 1);
  EXPECT_THAT(shell.state().opened, IsEmpty());
}

TEST_F(Commands, TheEnrolmentIsToldByTheStoredCredential) {
  EXPECT_EQ(call("enrolment_status"), R"("none")");
  ASSERT_TRUE(keychain.write(upload::kCredentialAccount, "{}", platform::SecretKind::Text));
  EXPECT_EQ(call("enrolment_status"), R"("corrupt")");
  ASSERT_TRUE(upload::store_device_credential(keychain, {{{1}}, {{2}}, "secret"}));
  EXPECT_EQ(call("enrolment_status"), R"("enrolled")");
  keychain.set_failures({.read = true});
  EXPECT_EQ(call("enrolment_status"), R"("locked")");
}

TEST_F(Commands, RestartingNotesACleanExitFirst) {
  EXPECT_EQ(call("restart_agent"), "null");
  EXPECT_TRUE(shell.state().restart_requested);
}

}  // namespace
}  // namespace vemlar::commands
