// Screenshots on GNOME's Wayland desktop, through the whole agent: the desktop's ScreenCast portal
// asks the person once in its own dialog; until they answer nothing is sent and the agent tells
// them, and after a refusal nothing asks again until they press "Fix screen permission".

#include <algorithm>
#include <chrono>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/desk.h"
#include "integration/desktops.h"
#include "platform/linux/secret_service_keychain.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using Record = testserver::Intake::Record;

// The portal's "Screen Share" dialog, made by xdg-desktop-portal-gnome.
constexpr std::string_view kDialog = "Screen Share";

// On the first of the two monitors: 1920 x 1080, and 1280 x 1024 to its right.
constexpr platform::Rect kLeftNotes = {{120, 160}, {700, 520}};

bool any_screenshot(const testserver::Organisation& org) {
  const auto records = org.intake.records();
  return std::ranges::any_of(records, [](const Record& record) {
    return record.fields.contains("thumbLen") ||
           record.fields.value("type", "") == "activity.screenshot.captured";
  });
}

bool dialog_up(const test::GnomeWayland& desktop) {
  const auto titles = desktop.window_titles();
  return std::ranges::find(titles, kDialog) != titles.end();
}

// What the organisation sets: screenshots, in packs that leave once they hold one moment's two
// monitors, with chat blurred.
testserver::Consent::State screenshots_with_blur() {
  return {
      .granted = {"screenshots", "active_app_name"},
      .fields = {
          {"blur", {{"groups", {{"chat", {{"apps", {"Chatter"}}}}}}}},
          {"packs",
           {{"maxBytes", 8 << 20}, {"maxShots", 20}, {"thumbWidth", 320}, {"flushSeconds", 10}}}}};
}

class WaylandScreen : public testing::Test {
 protected:
  WaylandScreen() {
    VEMLAR_CHECK(upload::store_device_credential(keychain, credential));
    VEMLAR_CHECK(core::create_private_directory(test::agent_data_dir()));
    org.consent.set(credential.device_id, screenshots_with_blur());
  }
  ~WaylandScreen() override { org.server.refuse_connections(); }

  // Starts the agent, which reads its pages from the shipped ones, and waits until it has the
  // organisation's consent.
  void start_agent() {
    agent.emplace(test::Process::Environment{{"VEMLAR_API_URL", org.server.url()},
                                             {"VEMLAR_TEST_PAGES", "real"}});
    VEMLAR_CHECK(eventually([&] { return agent->granted("screenshots"); }));
  }

  // The line the agent printed as it started.
  std::string start_line() {
    std::string line;
    std::ignore = eventually([&] {
      const std::string output = agent->process().output();
      const size_t at = output.find("screen_recording=");
      if (at == std::string::npos) return false;
      line = output.substr(at, output.find('\n', at) - at);
      return true;
    });
    return line;
  }

  // Presses "Fix screen permission" until the dialog is up. A portal busy with the session of the
  // agent before may fail the first request, and then a person presses again.
  bool press_fix(const test::GnomeWayland& desktop) {
    for (int press = 0; press < 3; ++press) {
      if (!agent->invoke("open_screen_recording_settings")) return false;
      if (eventually([&] { return dialog_up(desktop); })) return true;
    }
    return false;
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  std::optional<test::DrivenAgent> agent;
};

TEST_F(WaylandScreen, WithoutTheGrantTheDialogAsksOnceAndARefusalStandsUntilThePersonAsksAgain) {
  test::GnomeWayland desktop({.second_monitor = true});
  if (!desktop.started() && desktop.impossible_here()) GTEST_SKIP() << desktop.output();
  ASSERT_TRUE(desktop.started()) << desktop.output();
  const test::ClientWindow notes("Scribe", "Notes", kLeftNotes);

  start_agent();
  EXPECT_THAT(start_line(), testing::StartsWith("screen_recording=not-asked "));
  ASSERT_TRUE(agent->invoke("clock_in")) << agent->process().output();
  // Screenshots are granted, so the agent puts the desktop's question at once.
  ASSERT_TRUE(eventually([&] { return dialog_up(desktop); })) << agent->process().output();
  EXPECT_EQ(agent->invoke("capture_blocked"), json::Value(true));
  // The clock tells the person, as it looks again within a minute.
  const auto alerted = [&] {
    const auto shown = desktop.notifications();
    return std::ranges::find(shown, "Screen permission is off") != shown.end();
  };
  ASSERT_TRUE(eventually(alerted) || eventually(alerted)) << agent->process().output();
  // The screenshot moment came, and passed without a picture.
  ASSERT_TRUE(eventually([&] {
    return agent->process().output().find("no screenshot: screen permission waiting") !=
           std::string::npos;
  })) << agent->process().output();
  EXPECT_FALSE(any_screenshot(org));

  // A restart finds the question still unanswered, and does not put it again.
  agent.reset();
  ASSERT_TRUE(eventually([&] { return !dialog_up(desktop); }));
  start_agent();
  EXPECT_THAT(start_line(), testing::StartsWith("screen_recording=waiting "));
  EXPECT_EQ(agent->invoke("request_screen_recording"), json::Value(false));
  EXPECT_FALSE(dialog_up(desktop));

  // "Fix screen permission" asks again; the person closes the dialog: a refusal.
  ASSERT_TRUE(press_fix(desktop)) << agent->process().output();
  ASSERT_TRUE(desktop.close_window(kDialog));
  ASSERT_TRUE(eventually([&] {
    return core::read_file(test::agent_data_dir() / "screen-permission").value_or("") ==
           "refused\n";
  })) << agent->process().output();
  EXPECT_EQ(agent->invoke("capture_blocked"), json::Value(true));

  agent.reset();
  start_agent();
  EXPECT_THAT(start_line(), testing::StartsWith("screen_recording=refused "));
  EXPECT_EQ(agent->invoke("request_screen_recording"), json::Value(false));
  EXPECT_FALSE(dialog_up(desktop)) << "a refusal is not asked about again";
  EXPECT_TRUE(press_fix(desktop)) << agent->process().output();
  EXPECT_FALSE(any_screenshot(org));
}

}  // namespace
}  // namespace vemlar
