// The agent as it ships, on the desktops that people use: Xfce's panel with dunst, and GNOME Shell
// with its AppIndicator extension. Each leaves a screenshot for review in
// build/<preset>/tests/integration.

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/agent.h"
#include "integration/desktops.h"
#include "integration/screen.h"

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
};

class DesktopsTest : public testing::Test {
 protected:
  explicit DesktopsTest(test::Screen::WindowManager window_manager =
                            test::Screen::WindowManager::Openbox)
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

  bool close_the_clock_with_alt_f4() {
    screen_.press_keys({"Alt_L", "F4"});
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

    std::optional<platform::Rect> icon;
    ASSERT_TRUE(eventually([&] { return (icon = desktop.tray_icon()).has_value(); }));
    const platform::Point click = centre(*icon);
    screen_.click(click);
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
    EXPECT_TRUE(screen_.save_screenshot(desktop.screenshot));

    ASSERT_TRUE(reveal_the_clock());
    ASSERT_TRUE(close_the_clock_with_alt_f4());
    EXPECT_TRUE(eventually([&] { return notices(desktop) == 1; })) << agent.output();
    // A second close says nothing more: by the time the clock is back, its notice would be there.
    ASSERT_TRUE(reveal_the_clock());
    ASSERT_TRUE(close_the_clock_with_alt_f4());
    ASSERT_TRUE(reveal_the_clock());
    EXPECT_EQ(notices(desktop), 1U);
    EXPECT_TRUE(agent.running());
  }

  test::Screen screen_;
};

class XfceTest : public DesktopsTest {
 protected:
  test::XfceDesktop xfce_;
};

TEST_F(XfceTest, PanelListsTheIconWhoseClickOpensTheTrayPanelAndDunstShowsTheNotice) {
  check_the_agent_on({
      // The panel holds the tray alone, and shrinks to fit its one icon.
      .tray_icon = [&] { return screen_.dock("Xfce4-panel"); },
      .notifications = [&] { return xfce_.notifications(); },
      .screenshot = "xfce.png",
  });
}

class GnomeTest : public DesktopsTest {
 protected:
  GnomeTest() : DesktopsTest(test::Screen::WindowManager::TheTests) {}

  test::GnomeShell gnome_;
};

TEST_F(GnomeTest, TopBarNamesTheProgramAndShowsTheIconWhoseClickOpensTheTrayPanel) {
  ASSERT_TRUE(gnome_.started()) << gnome_.output();
  check_the_agent_on({
      .tray_icon = [&] { return gnome_.tray_icon("vemlar-tray"); },
      .notifications = [&] { return gnome_.notifications(); },
      .screenshot = "gnome.png",
  });
  EXPECT_TRUE(eventually([&] { return gnome_.top_bar_name() == "Vemlar"; }))
      << gnome_.top_bar_name();
}

}  // namespace
}  // namespace vemlar
