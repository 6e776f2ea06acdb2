// The clock window, the tray icon and its panel, and the rules for closing windows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "assets/assets.h"
#include "core/files.h"
#include "runtime/clock_window.h"
#include "runtime/tray_icon.h"
#include "runtime/tray_panel.h"
#include "runtime/window_events.h"
#include "server_commands/applock.h"
#include "testing/test_application.h"

namespace vemlar::runtime {
namespace {

using platform::FakeShell;
using platform::Monitor;
using platform::MouseButton;
using platform::Point;
using platform::Rect;
using platform::Size;

class WindowsTest : public testing::Test, protected test::TestApplication {
 protected:
  WindowsTest() {
    tray_panel::FIT_H = tray_panel::kDefaultHeight;
    tray_panel::PLACED.set({});
    tray_panel::HIDDEN_AT_MS = 0;
    tray_panel::HELD_UNTIL_MS = 0;
    applock::UP = false;
    shell.set_events(shell_events(app));
    build_tray(app);
  }

  void set_monitors(const std::vector<Monitor>& monitors) {
    shell.change([&](FakeShell::State& state) { state.monitors = monitors; });
  }

  void click(const Rect& icon = {{1000, 0}, {22, 22}}, MouseButton button = MouseButton::Left) {
    tray.click({button, icon, icon.position});
  }

  // As when the person clicks somewhere else.
  void lose_focus() {
    shell.change([](FakeShell::State& state) { state.focused.clear(); });
    shell.events().focus_lost("tray");
  }

  FakeShell::Window window(const std::string& label) { return shell.state().windows.at(label); }
  bool panel_open() { return shell.is_visible("tray"); }
};

const Monitor kRetina = {.bounds = {{0, 0}, {2880, 1800}}, .scale_factor = 2, .primary = true};

TEST_F(WindowsTest, ClosingFollowsTheLabel) {
  const std::pair<const char*, bool> may_close[] = {
      {"live-0", false}, {"live-", false}, {"control-ask-1", false}, {"app-lock-3-0", false},
      {"live", true},    {"update", true}, {"my-live-0", true}};
  for (const auto& [label, closes] : may_close) {
    ASSERT_TRUE(shell.create_window({.label = label}));
    shell.close(label);
    EXPECT_EQ(shell.is_visible(label), !closes) << label;
  }

  click();
  for (const char* label : {"tray", "main"}) {
    shell.close(label);
    EXPECT_FALSE(window(label).visible) << label;
  }
}

TEST_F(WindowsTest, OnlyTheFirstCloseOfTheClockEverTellsThePerson) {
  for (int i = 0; i < 2; ++i) {
    shell.close("main");
    EXPECT_FALSE(clock_visible(app));
    shell.events().second_launch();
    EXPECT_EQ(shell.state().focused, "main");
  }
  EXPECT_EQ(notifier.shown().size(), 1U);
  EXPECT_EQ(core::read_file(data_dir / "close-to-tray.told"), "1");
}

TEST_F(WindowsTest, ShowingTheClockLeavesTheFocusAloneAndRevealingTakesIt) {
  set_clock_visible(app, false);
  show_clock(app);
  EXPECT_TRUE(clock_visible(app));
  EXPECT_EQ(shell.state().focused, "");
  set_clock_visible(app, true);
  EXPECT_EQ(shell.state().focused, "main");
}

TEST_F(WindowsTest, ClockScaleIsTheNearestAndTheSmallerOfTwo) {
  set_monitors({kRetina});
  const std::pair<double, uint32_t> cases[] = {{337.5, 150},   {168.75, 80},  {101.25, 40},
                                               {253.125, 100}, {506.25, 200}, {900, 250}};
  for (const auto& [width, scale] : cases) {
    shell.set_size("main", {width, 100});
    EXPECT_EQ(clock_scale(app), scale) << width;
  }

  EXPECT_TRUE(set_clock_scale(app, 50));
  EXPECT_FALSE(set_clock_scale(app, 75));
  EXPECT_EQ(window("main").size, (Size{112.5, 50}));

  shell.change([](FakeShell::State& state) { state.windows.clear(); });
  EXPECT_EQ(clock_scale(app), 100U);
  EXPECT_TRUE(set_clock_scale(app, 80));
}

TEST_F(WindowsTest, TrayFallsBackToTheAppIconAndSaysWhenThereIsNoTray) {
  tray.unreadable_picture = assets::tray_icon_png();
  tray.available = false;
  testing::internal::CaptureStderr();
  build_tray(app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vemlar-agent: tray template icon unreadable (not a picture); using the app icon\n"
            "vemlar-agent: tray unavailable, window is presence: no tray\n");
  EXPECT_EQ(tray.icon.png, assets::window_icon_png());
}

TEST_F(WindowsTest, PanelIsPlacedBesideTheIconAndInsideTheWorkAreaOfItsScreen) {
  // A bar of 48 pixels at the top, a dock of 120 at the left and one of 100 at the bottom. The
  // other two screens do not tell their work areas.
  Monitor docked = kRetina;
  docked.work_area = {{120, 48}, {2760, 1652}};
  set_monitors(
      {docked, {.bounds = {{-1000, 0}, {1000, 800}}}, {.bounds = {{2880, 0}, {200, 200}}}});
  const struct {
    const char* what;
    Rect icon;
    Point panel;
  } cases[] = {
      {"below the top bar", {{2000, 0}, {44, 44}}, {1758, 60}},
      {"at the right edge", {{2830, 0}, {44, 44}}, {2340, 60}},
      {"above the bottom dock, beside the left one", {{0, 1756}, {44, 44}}, {132, 1208}},
      {"on another screen, half away from zero", {{-500, 0}, {23, 22}}, {-621, 28}},
      {"on a screen too small", {{3000, 178}, {22, 22}}, {2886, 6}},
      {"off every screen: the primary", {{9000, 9000}, {44, 44}}, {2340, 1208}},
  };
  for (const auto& [what, icon, panel] : cases) {
    click(icon);
    EXPECT_EQ(window("tray").position, panel) << what;
    tray_panel::hide(app);
  }
}

TEST_F(WindowsTest, LeftAndRightClicksToggleThePanelUnlessTheAppIsLocked) {
  click({}, MouseButton::Middle);
  applock::UP = true;
  click();
  EXPECT_FALSE(shell.has_window("tray"));

  applock::UP = false;
  click({}, MouseButton::Right);
  EXPECT_EQ(shell.state().focused, "tray");
  click();
  EXPECT_FALSE(panel_open());
  click();
  EXPECT_TRUE(panel_open());
  const FakeShell::Event opened = {"vemlar://tray-open", nullptr};
  EXPECT_THAT(shell.state().emitted, testing::ElementsAre(opened, opened));
}

TEST_F(WindowsTest, TheClickThatTookTheFocusDoesNotOpenThePanelAgain) {
  const std::pair<int64_t, bool> opens_after_ms[] = {
      {0, false}, {349, false}, {350, true}, {-1, true}};
  click();
  for (const auto& [later_ms, opens] : opens_after_ms) {
    shell.show("tray");
    lose_focus();
    ASSERT_FALSE(panel_open());
    clock.set_wall_ms(clock.wall_ms() + later_ms);
    click();
    EXPECT_EQ(panel_open(), opens) << later_ms;
  }
}

TEST_F(WindowsTest, ScalingAHiddenClockHoldsThePanelOpenForAMoment) {
  const std::pair<int64_t, bool> held_after_ms[] = {
      {0, true}, {599, true}, {600, false}, {-1, false}};
  click();
  for (const auto& [later_ms, held] : held_after_ms) {
    shell.show("tray");
    shell.hide("main");
    ASSERT_TRUE(set_clock_scale(app, 80));
    ASSERT_TRUE(clock_visible(app));
    clock.set_wall_ms(clock.wall_ms() + later_ms);
    lose_focus();
    EXPECT_EQ(panel_open(), held) << later_ms;
    EXPECT_EQ(shell.state().focused, held ? "tray" : "");
  }
}

TEST_F(WindowsTest, PanelFitsItsContentOnceItHasBeenPlaced) {
  set_monitors({kRetina});
  const Rect icon = {{1000, 1756}, {44, 44}};
  tray_panel::tray_fit(app, 500);
  click(icon);
  EXPECT_EQ(window("tray").size, (Size{264, 240}));

  const std::pair<double, double> cases[] = {{30, 160}, {2000, 630}, {NAN, 240}, {300.2, 301}};
  for (const auto& [content, height] : cases) {
    tray_panel::tray_fit(app, content);
    EXPECT_EQ(window("tray").size, (Size{264, height})) << content;
    EXPECT_EQ(window("tray").position.y, 1756 - 12 - 2 * height) << content;
  }

  tray_panel::hide(app);
  tray_panel::tray_fit(app, 400);
  EXPECT_FALSE(panel_open());
  click(icon);
  EXPECT_EQ(window("tray").size.height, 400);
}

TEST_F(WindowsTest, WithoutAPanelOrAScreenTheClockIsShownInstead) {
  shell.change([](FakeShell::State& state) { state.create_error = "no memory"; });
  for (const auto& monitors : {std::vector{kRetina}, std::vector<Monitor>{}}) {
    set_monitors(monitors);
    shell.hide("main");
    click();
    EXPECT_EQ(shell.state().focused, "main");
  }
  EXPECT_THAT(shell.state().emitted, testing::IsEmpty());
}

}  // namespace
}  // namespace vemlar::runtime
