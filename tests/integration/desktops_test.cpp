// The agent as it ships, on the desktops that people use: Xfce's panel with dunst, and GNOME Shell
// with its AppIndicator extension. Each leaves a screenshot for review in
// build/<preset>/tests/integration.

#include <algorithm>
#include <functional>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/panic.h"
#include "integration/agent.h"
#include "integration/desktops.h"
#include "integration/screen.h"
#include "platform/data_dir.h"
#include "platform/linux/secret_service_keychain.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using test::eventually;
using testing::Each;
using testing::EndsWith;

constexpr char kNotice[] = "Vemlar is still running";

platform::Point centre(const platform::Rect& rect) {
  return {rect.position.x + rect.size.width / 2, rect.position.y + rect.size.height / 2};
}

// What a desktop offers the test beside its screen.
struct Desktop {
  // Where it draws the agent's tray icon.
  std::function<std::optional<platform::Rect>()> tray_icon;
  // The titles of the notifications that it has been sent.
  std::function<std::vector<std::string>()> notifications;
  const char* screenshot;
  // Checks of the desktop's own, made at the end while the clock has the focus.
  std::function<void()> also = [] {};
  // Checks of the desktop's own, made once the main window first shows.
  std::function<void()> first = [] {};
  // How the person opens the tray panel from the icon, and presses Alt+F4; by default through
  // the X server.
  std::function<bool(platform::Point)> open_tray_panel;
  std::function<bool()> press_alt_f4;
  // How a picture of the screen is taken; by default from the X server.
  std::function<bool(const char*)> save_screenshot;
};

class DesktopsTest : public testing::Test {
 protected:
  explicit DesktopsTest(
      test::Screen::WindowManager window_manager = test::Screen::WindowManager::Openbox)
      : screen_(window_manager) {}

  bool shows_a_page(const char* label) {
    return eventually([&] { return screen_.count_colours(label) > 20; });
  }

  bool gets_the_focus(const char* label) {
    return eventually([&] { return screen_.focused() == label; });
  }

  size_t notices(const Desktop& desktop) {
    return std::ranges::count(desktop.notifications(), std::string(kNotice));
  }

  // A second launch brings the clock back.
  bool reveal_the_clock() { return test::Agent().wait() == 0 && gets_the_focus("main"); }

  bool close_the_clock_with_alt_f4(const Desktop& desktop) {
    if (desktop.press_alt_f4) {
      if (!desktop.press_alt_f4()) return false;
    } else {
      screen_.press_keys({"Alt_L", "F4"});
    }
    return eventually([&] { return !screen_.shows("main"); });
  }

  void check_the_agent_on(const Desktop& desktop) {
    test::Agent agent;
    ASSERT_TRUE(eventually([] {
      const auto items = test::registered_tray_items();
      return items && items->size() == 1;
    })) << agent.output();
    EXPECT_THAT(*test::registered_tray_items(), Each(EndsWith("/StatusNotifierItem")));
    ASSERT_TRUE(shows_a_page("main")) << agent.output();
    EXPECT_EQ(screen_.program_class("main"), "Vemlar");
    desktop.first();

    std::optional<platform::Rect> icon;
    ASSERT_TRUE(eventually([&] { return (icon = desktop.tray_icon()).has_value(); }));
    const platform::Point click = centre(*icon);
    if (desktop.open_tray_panel) {
      ASSERT_TRUE(desktop.open_tray_panel(click));
    } else {
      screen_.click(click);
    }
    ASSERT_TRUE(shows_a_page("tray")) << agent.output();
    EXPECT_EQ(screen_.program_class("tray"), "Vemlar");
    const auto area = screen_.work_area();
    ASSERT_TRUE(area);
    EXPECT_GT(area->position.y, 0) << "the bar reserves no room";
    const platform::Rect panel = *screen_.rect("tray");
    // Just under the bar, centred under the icon unless that would cross the work area's edge.
    constexpr double kMargin = 6;
    const double left = area->position.x + kMargin;
    const double right = area->position.x + area->size.width - panel.size.width - kMargin;
    EXPECT_EQ(panel.position.y, area->position.y + kMargin);
    EXPECT_NEAR(panel.position.x, std::clamp(click.x - panel.size.width / 2, left, right), 1);
    EXPECT_LE(panel.position.y + panel.size.height, area->position.y + area->size.height);
    // For the review's sake, once the panel's text is drawn too and not just its picture.
    std::ignore = eventually([&] { return screen_.count_colours("tray") > 300; });
    EXPECT_TRUE(desktop.save_screenshot ? desktop.save_screenshot(desktop.screenshot)
                                        : screen_.save_screenshot(desktop.screenshot));

    ASSERT_TRUE(reveal_the_clock());
    ASSERT_TRUE(close_the_clock_with_alt_f4(desktop));
    EXPECT_TRUE(eventually([&] { return notices(desktop) == 1; })) << agent.output();
    // A second close says nothing more: by the time the clock is back, its notice would be there.
    ASSERT_TRUE(reveal_the_clock());
    ASSERT_TRUE(close_the_clock_with_alt_f4(desktop));
    ASSERT_TRUE(reveal_the_clock());
    EXPECT_EQ(notices(desktop), 1U);
    desktop.also();
    EXPECT_TRUE(agent.running());
  }

  test::Screen screen_;
};

class XfceTest : public DesktopsTest {
 protected:
  XfceTest() {
    VEMLAR_CHECK(eventually([&] { return screen_.dock("Xfce4-panel").has_value(); }));
    empty_panel_width_ = screen_.dock("Xfce4-panel")->size.width;
  }

  // The panel holds the tray alone, and grows by the icon once the tray shows it.
  std::optional<platform::Rect> tray_icon() const {
    auto panel = screen_.dock("Xfce4-panel");
    if (!panel || panel->size.width <= empty_panel_width_) return std::nullopt;
    return panel;
  }

  test::XfceDesktop xfce_;
  double empty_panel_width_ = 0;
};

TEST_F(XfceTest, PanelListsTheIconWhoseClickOpensTheTrayPanelAndDunstShowsTheNotice) {
  check_the_agent_on({
      .tray_icon = [&] { return tray_icon(); },
      .notifications = [&] { return xfce_.notifications(); },
      .screenshot = "xfce.png",
  });
}

class GnomeTest : public DesktopsTest {
 protected:
  GnomeTest() : DesktopsTest(test::Screen::WindowManager::TheTests) {}

  void the_top_bar_names_the_clock_by_its_menu_entry() {
    EXPECT_TRUE(eventually([&] { return gnome_.top_bar_name() == "Vemlar"; }))
        << gnome_.top_bar_name();
    const auto apps = gnome_.eval(
        "global.display.list_all_windows().filter((window) => window.get_role() === 'main')"
        ".map((window) => imports.gi.Shell.WindowTracker.get_default().get_window_app(window)"
        ".get_id())");
    EXPECT_EQ(apps.value_or(apps.error()), json::Value({"com.halvoco.vemlar.agent.desktop"}));
  }

  const std::filesystem::path data_ = *platform::xdg_base_dir("XDG_DATA_HOME", ".local/share");
  const std::filesystem::path menu_entry_ = data_ / "applications/com.halvoco.vemlar.agent.desktop";
  test::GnomeShell gnome_;
};

// Enrolled, so that the start registers the login item, with the menu entry that the top bar
// names the program by.
TEST_F(GnomeTest, TopBarNamesTheProgramAndShowsTheIconWhoseClickOpensTheTrayPanel) {
  if (!gnome_.started() && gnome_.impossible_here()) GTEST_SKIP() << gnome_.output();
  ASSERT_TRUE(gnome_.started()) << gnome_.output();
  platform::SecretServiceKeychain keychain;
  ASSERT_TRUE(upload::store_device_credential(keychain, {{{1}}, {{2}}, "secret"}));
  test::put_file(menu_entry_, "[Desktop Entry]\nType=Application\nName=Old\nExec=/old/agent\n");

  check_the_agent_on({
      .tray_icon = [&] { return gnome_.tray_icon("vemlar-tray"); },
      .notifications = [&] { return gnome_.notifications(); },
      .screenshot = "gnome.png",
      .also = [&] { the_top_bar_names_the_clock_by_its_menu_entry(); },
  });
  // The start wrote the entry afresh.
  EXPECT_THAT(core::read_file(menu_entry_).value_or(""),
              testing::AllOf(testing::HasSubstr("\nName=Vemlar\n"),
                             testing::HasSubstr("\nStartupWMClass=Vemlar\n"),
                             testing::HasSubstr(test::program_path("vemlar-agent"))));
  EXPECT_TRUE(
      std::filesystem::exists(data_ / "icons/hicolor/scalable/apps/com.halvoco.vemlar.agent.svg"));
}

// The session starts before the test's screen, which opens its Xwayland display.
class WaylandSession {
 protected:
  explicit WaylandSession(test::WaylandOptions options) : gnome_(options) {}

  test::GnomeWayland gnome_;
};

// GNOME Shell as Debian's default desktop runs it: the Wayland compositor, with the agent's
// windows through Xwayland; on one monitor, and on two.
class GnomeWaylandTest : public WaylandSession,
                         public DesktopsTest,
                         public testing::WithParamInterface<bool> {
 protected:
  GnomeWaylandTest()
      : WaylandSession({.second_monitor = GetParam()}),
        DesktopsTest(test::Screen::WindowManager::TheTests) {}

  // Centred in the first monitor's room below the top bar, kept above the others, and an X
  // window as the shell sees it: through Xwayland the agent chooses its place.
  void the_sign_in_is_centred_and_kept_above() {
    const auto monitors = gnome_.monitors();
    ASSERT_EQ(monitors.size(), GetParam() ? 2U : 1U);
    const auto area = screen_.work_area();
    ASSERT_TRUE(area);
    EXPECT_LT(area->position.y, monitors[0].size.height);
    const platform::Rect sign_in = *screen_.rect("main");
    const platform::Point middle = centre(sign_in);
    EXPECT_NEAR(middle.x, monitors[0].position.x + monitors[0].size.width / 2, 1);
    EXPECT_NEAR(middle.y, area->position.y + (monitors[0].size.height - area->position.y) / 2, 1);
    EXPECT_TRUE(screen_.is_on_top("main"));
    const auto shells_view = gnome_.eval(
        "global.display.list_all_windows().filter((window) => window.get_role() === 'main')"
        ".map((window) => [window.get_client_type(), window.is_above()])");
    EXPECT_EQ(shells_view.value_or(shells_view.error()), json::Value({{1, true}}));
  }
};
INSTANTIATE_TEST_SUITE_P(Monitors, GnomeWaylandTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Two" : "One"; });

TEST_P(GnomeWaylandTest, SignInIsCentredAndTheTrayPanelOpensUnderTheIcon) {
  if (!gnome_.started() && gnome_.impossible_here()) GTEST_SKIP() << gnome_.output();
  ASSERT_TRUE(gnome_.started()) << gnome_.output();
  const test::CompositorInput hands;
  ASSERT_TRUE(hands.started());
  constexpr uint32_t kAltL = 0xffe9;
  constexpr uint32_t kF4 = 0xffc1;
  check_the_agent_on({
      .tray_icon = [&] { return gnome_.tray_icon("vemlar-tray"); },
      .notifications = [&] { return gnome_.notifications(); },
      .screenshot = GetParam() ? "gnome-wayland-two.png" : "gnome-wayland.png",
      .first = [&] { the_sign_in_is_centred_and_kept_above(); },
      .open_tray_panel = [&](platform::Point at) { return gnome_.activate_tray_item(at); },
      .press_alt_f4 =
          [&] {
            return hands.press_keys({kAltL, kF4});
          },
      .save_screenshot = [&](const char* png) { return gnome_.save_screenshot(png); },
  });
}

}  // namespace
}  // namespace vemlar
