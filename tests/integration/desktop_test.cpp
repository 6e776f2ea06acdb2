// The agent as it ships, on a desktop with a window manager, a tray and a notification server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/notification_server.h"
#include "testing/tray_host.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using test::eventually;

class DesktopTest : public testing::Test {
 protected:
  bool shows_a_page(const char* label) {
    return eventually([&] { return screen_.count_colours(label) > 20; });
  }

  bool goes(const char* label) {
    return eventually([&] { return !screen_.shows(label); });
  }

  bool gets_the_focus(const char* label) {
    return eventually([&] { return screen_.focused() == label; });
  }

  // The clock face shows only on an enrolled computer; no server answers at this address.
  static test::Agent enrolled_agent() {
    platform::SecretServiceKeychain keychain;
    EXPECT_TRUE(upload::store_device_credential(
        keychain, {.device_id = {{0xd}}, .tenant_id = {{0xb}}, .secret = "not a real secret"}));
    return test::Agent(test::Process::Environment{{"VEMLAR_API_URL", "http://127.0.0.1:9"}});
  }

  test::Screen screen_;
  std::optional<test::TrayHost> tray_{std::in_place};
};

TEST_F(DesktopTest, StartsWithItsTrayIconAndTheWebAppInItsWindows) {
  test::Agent agent = enrolled_agent();
  const auto icon = tray_->wait_for_icon();
  ASSERT_TRUE(icon) << agent.output();
  EXPECT_EQ(icon->id, "vemlar-tray");
  EXPECT_EQ(icon->tooltip, "Vemlar — time & activity tracking");
  ASSERT_TRUE(shows_a_page("main"));
  // The page fits the window to its clock face, through the bridge.
  EXPECT_TRUE(eventually([&] {
    return screen_.rect("main").value().size == platform::Size{225, 100};
  }));

  ASSERT_TRUE(tray_->click(1270, 10));
  EXPECT_TRUE(shows_a_page("tray"));
  // For review: build/<preset>/tests/integration/screenshot.png.
  EXPECT_TRUE(screen_.save_screenshot("screenshot.png"));
}

TEST_F(DesktopTest, TrayClickOpensThePanelBesideTheIconAndLosingTheFocusHidesIt) {
  test::DrivenAgent agent;
  ASSERT_TRUE(
      agent.run(R"(window.opened = new Promise((heard) => listen("vemlar://tray-open", heard)))"));
  screen_.reserve_top_bar(30);
  ASSERT_TRUE(eventually([&] {
    return agent.run(R"(return (await invoke("window:current_monitor")).workArea.position.y)") ==
           30;
  }));

  ASSERT_TRUE(tray_->click(900, 15));
  EXPECT_TRUE(agent.run("await opened"));
  EXPECT_TRUE(gets_the_focus("tray"));
  EXPECT_EQ(screen_.rect("tray"), (platform::Rect{{900 - 132, 30 + 6}, {264, 240}}));
  // The person cannot resize the panel, but it must still follow its content.
  ASSERT_TRUE(agent.invoke("window:set_size", {{"width", 264}, {"height", 300}}, "tray"));
  EXPECT_TRUE(eventually([&] { return screen_.rect("tray").value().size.height == 300; }));

  screen_.move_pointer({640, 390});
  screen_.set_button_down(true);
  screen_.set_button_down(false);
  EXPECT_TRUE(goes("tray"));
}

TEST_F(DesktopTest, ClosingHidesTheClockWithOneNotificationAndASecondLaunchBringsItBack) {
  const test::NotificationServer notifications;
  test::DrivenAgent agent;
  ASSERT_TRUE(agent.invoke("window:set_position", {{"x", 50}, {"y", 60}}));
  const platform::Rect place = {{50, 60}, {340, 300}};
  ASSERT_TRUE(eventually([&] { return screen_.rect("main") == place; }));

  screen_.close("main");
  ASSERT_TRUE(goes("main"));
  EXPECT_EQ(test::Agent().wait(), 0);
  EXPECT_TRUE(gets_the_focus("main"));
  EXPECT_EQ(screen_.rect("main"), place);
  EXPECT_TRUE(screen_.is_on_top("main"));
  EXPECT_EQ(tray_->registrations(), 1U);

  screen_.close("main");
  ASSERT_TRUE(goes("main"));
  // Notifications keep their order, so a second one would arrive before this.
  ASSERT_TRUE(agent.invoke("notification:show", {{"title", "last"}}));
  ASSERT_TRUE(eventually([&] { return notifications.received().size() >= 2; }));
  const auto received = notifications.received();
  EXPECT_EQ(received[0].title, "Vemlar is still running");
  EXPECT_EQ(received[0].body,
            "It keeps recording while you are clocked in. Click its icon to show or quit it.");
  EXPECT_EQ(received[1].title, "last");
  EXPECT_EQ(core::read_file(test::agent_data_dir() / "close-to-tray.told"), "1");
}

// With and without a compositor, which WebKit draws for in different ways.
class FadingTest : public DesktopTest, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Composited, FadingTest, testing::Bool());

TEST_P(FadingTest, ClockFitsItsFaceAndFadesWithoutTheFocusUnlessUnderThePointer) {
  const auto shows = [&](platform::Point point, int brightness) {
    return eventually([&] { return std::abs(screen_.brightness_at(point) - brightness) <= 2; });
  };
  std::optional<test::Process> compositor;
  if (GetParam()) compositor.emplace(std::vector<std::string>{"xcompmgr"});
  const int backdrop = compositor ? 128 : 0;  // It paints the desktop grey.
  ASSERT_TRUE(shows({0, 0}, backdrop));
  screen_.move_pointer({0, 0});

  test::Agent agent = enrolled_agent();
  ASSERT_TRUE(eventually([&] {
    const auto clock = screen_.rect("main");
    return clock && clock->size == platform::Size{225, 100};
  }));
  const platform::Point corner = screen_.rect("main")->position;
  // Plain face beside the switch's words, under the last card.
  const platform::Point on_face = {corner.x + 200, corner.y + 85};
  EXPECT_TRUE(shows(on_face, 255));

  ASSERT_TRUE(tray_->click(1270, 10));
  // Without a compositor nothing beneath could show, and a faded face would only be darker.
  EXPECT_TRUE(shows(on_face, compositor ? (35 * 255 + 65 * backdrop) / 100 : 255));
  screen_.move_pointer(on_face);
  EXPECT_TRUE(shows(on_face, 255));
}

TEST_F(DesktopTest, WindowsAreRoundAndSeeThroughOnlyWhileACompositorRuns) {
  const auto shows = [&](platform::Point point, int brightness) {
    return eventually([&] { return std::abs(screen_.brightness_at(point) - brightness) <= 2; });
  };
  test::Agent agent = enrolled_agent();
  ASSERT_TRUE(eventually([&] {
    const auto clock = screen_.rect("main");
    return clock && clock->size == platform::Size{225, 100};
  }));
  const platform::Point corner = screen_.rect("main")->position;
  // Inside the face's outline, where its rounded corner leaves the desktop to show.
  const platform::Point in_corner = {corner.x + 1, corner.y + 1};
  const platform::Point on_face = {corner.x + 200, corner.y + 85};
  ASSERT_TRUE(shows(on_face, 255)) << agent.output();
  // Square and white, where the transparent corner would be black.
  EXPECT_TRUE(shows(in_corner, 255)) << agent.output();
  {
    const test::Process compositor({"xcompmgr"});
    // The compositor's grey desktop shows through the corner.
    EXPECT_TRUE(shows(in_corner, 128)) << agent.output();
    EXPECT_TRUE(shows(on_face, 255));
  }
  EXPECT_TRUE(shows(in_corner, 255)) << agent.output();
  EXPECT_TRUE(shows(on_face, 255));
}

// The tray's Size 50 % asks for 112.5 x 50 points, which the window shell rounds to whole pixels.
// Below a width of about 160 the switch's words keep their least sizes, and the window grows with
// the face under them.
TEST_P(FadingTest, AtHalfSizeTheClockGrowsToShowTheSwitchsTwoLinesWhole) {
  std::optional<test::Process> compositor;
  if (GetParam()) compositor.emplace(std::vector<std::string>{"xcompmgr"});
  platform::SecretServiceKeychain keychain;
  ASSERT_TRUE(upload::store_device_credential(
      keychain, {.device_id = {{0xd}}, .tenant_id = {{0xb}}, .secret = "not a real secret"}));
  test::DrivenAgent agent(test::Process::Environment{{"VEMLAR_API_URL", "http://127.0.0.1:9"},
                                                     {"VEMLAR_TEST_PAGES", "real"}});
  ASSERT_TRUE(eventually([&] {
    const auto clock = screen_.rect("main");
    return clock && clock->size == platform::Size{225, 100};
  }));
  // Clocked in, so that the time worked stands under "Clocked in".
  ASSERT_TRUE(agent.invoke("clock_in"));
  ASSERT_TRUE(agent.invoke("set_clock_scale", {{"percent", 50}}));
  ASSERT_TRUE(eventually([&] {
    const auto laid_out = agent.run(R"(const box = (selector) =>
        document.querySelector(selector).getBoundingClientRect();
      const [cards, words, face] = [box(".cards"), box(".words"), box(".face")];
      return innerWidth === 113 && words.top >= cards.bottom && words.bottom <= face.bottom &&
        face.bottom <= innerHeight && innerHeight - face.height < 1;)");
    return laid_out && *laid_out == json::Value(true);
  })) << agent.process().output();
  const auto clock = screen_.rect("main");
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->size.width, 113);
  EXPECT_GT(clock->size.height, 50);
  EXPECT_TRUE(agent.invoke("tray_view").value()["scale"] == json::Value(50));
  // For review: build/<preset>/tests/integration/clock-at-50.png.
  EXPECT_TRUE(
      screen_.save_screenshot(GetParam() ? "clock-at-50-composited.png" : "clock-at-50.png"));
}

TEST_F(DesktopTest, WithoutATrayOrABusTheWindowAndTheLockSuffice) {
  tray_.reset();
  const test::Process::Environment no_bus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"}};
  test::Agent first(no_bus);
  ASSERT_TRUE(first.wait_for_output("vemlar-agent: tray unavailable, window is presence: "));
  EXPECT_TRUE(shows_a_page("main"));

  EXPECT_EQ(test::Agent(no_bus).wait(), 0);
  EXPECT_THAT(diagnostics::pending(diagnostics::directory(test::agent_data_dir())),
              testing::Contains(testing::Field(&diagnostics::Report::message,
                                               "a second copy of Vemlar started")));
  EXPECT_TRUE(first.running());
}

TEST_F(DesktopTest, ItsStartLineTellsWhatTheWindowManagerLetsItRead) {
  test::Agent agent;
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log = core::read_file(test::agent_data_dir() / "diagnostics.log").value_or("");
    return log.find("exe=") != std::string::npos;
  })) << agent.output();
  // Whether its own window is in front yet depends on the window manager's pace.
  EXPECT_THAT(log, testing::ContainsRegex(
                       "  screen_recording=true  displays=1  window\\[(failed: no active window|"
                       "readable=yes title=(none|[0-9]+chars) windows=[0-9]+ layer0=[0-9]+ "
                       "mine=[0-9]+ titled=[0-9]+)\\]  "))
      << log;
}

TEST_F(DesktopTest, WithoutADisplayItFailsToStart) {
  test::Agent agent({{"DISPLAY", std::nullopt}});
  EXPECT_EQ(agent.wait(), 1);
  EXPECT_THAT(agent.output(),
              testing::HasSubstr("vemlar-agent failed to start: cannot open the display\n"));
}

}  // namespace
}  // namespace vemlar
