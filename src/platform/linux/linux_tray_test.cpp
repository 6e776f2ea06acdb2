#include "platform/linux/linux_tray.h"

#include <future>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "assets/assets.h"
#include "testing/process.h"
#include "testing/tray_host.h"

namespace vemlar::platform {

void PrintTo(const Point& point, std::ostream* out) { *out << point.x << ',' << point.y; }
void PrintTo(const Rect& rect, std::ostream* out) {
  *out << rect.size.width << 'x' << rect.size.height << '+' << rect.position.x << '+'
       << rect.position.y;
}

namespace {

using testing::ElementsAre;
using testing::FieldsAre;

constexpr char kTooltip[] = "Vemlar — time & activity tracking";

// Runs the main loop until `condition` holds.
bool run_until(const std::function<bool()>& condition) {
  return test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return condition();
  });
}

// Runs the main loop while another thread does `work`, which waits for the icon.
auto meanwhile(auto work) {
  auto result = std::async(std::launch::async, work);
  EXPECT_TRUE(run_until(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

std::string xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  test::Process process(arguments);
  process.wait();
  return process.output();
}

// At 600,0. Its first icon grows in a few steps to 48 x 46 pixels.
test::Process start_xembed_tray() {
  return test::Process({"trayer", "--edge", "top", "--align", "left", "--margin", "600",
                        "--widthtype", "request", "--height", "48"});
}

bool xembed_icon_is_shown() {
  return xdotool({"search", "--onlyvisible", "--name", "activity tracking", "getwindowgeometry"})
      .contains("48x46");
}

// At scale 2, where taking GDK's logical pixels for physical ones shows.
class LinuxTrayTest : public testing::Test {
 protected:
  LinuxTrayTest() {
    gtk_init(nullptr, nullptr);
    EXPECT_TRUE(tray->set_picture(assets::tray_icon_png()));
  }

  core::Result<void, std::string> show() {
    return tray->show("vemlar-tray", kTooltip,
                      [this](const TrayClick& click) { clicks.push_back(click); });
  }

  test::ScopedEnv scale{"GDK_SCALE", "2"};
  std::vector<TrayClick> clicks;
  std::unique_ptr<Tray> tray = make_linux_tray();
};

TEST_F(LinuxTrayTest, AHostFindsTheIconAndItsPicture) {
  const test::TrayHost host;
  EXPECT_FALSE(tray->set_picture("not a picture"));
  EXPECT_FALSE(tray->set_picture(assets::window_icon_png().substr(0, 20)));
  ASSERT_TRUE(show());

  const auto icon = meanwhile([&] { return host.wait_for_icon(); });
  ASSERT_TRUE(icon);
  ASSERT_THAT(*icon, FieldsAre("vemlar-tray", kTooltip, 44, 44, testing::SizeIs(44 * 44 * 4)));
  EXPECT_EQ(icon->argb.substr((22 * 44 + 4) * 4, 4), "\xff\xe0\x05\x05");
}

TEST_F(LinuxTrayTest, AHostsClickComesWithTheIconsPlaceInTheBar) {
  const test::TempDir dir;
  test::put_file(dir / "rc.xml",
                 "<openbox_config><margins><top>30</top></margins></openbox_config>");
  const test::Process window_manager({"openbox", "--config-file", dir / "rc.xml"});
  ASSERT_TRUE(run_until([] {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    return area.y > 0;
  }));
  const test::TrayHost host;
  ASSERT_TRUE(show());

  xdotool({"mousemove", "900", "20"});
  EXPECT_TRUE(meanwhile([&] {
    return host.click(1000, 11) && host.click(0, 0, MouseButton::Right) &&
           host.click(500, 400, MouseButton::Middle) && host.click(INT32_MIN, INT32_MAX);
  }));
  EXPECT_THAT(clicks,
              ElementsAre(FieldsAre(MouseButton::Left, Rect{{985, 0}, {30, 30}}, Point{1000, 11}),
                          FieldsAre(MouseButton::Right, Rect{{885, 0}, {30, 30}}, Point{900, 20}),
                          FieldsAre(MouseButton::Middle, Rect{{500, 400}, {}}, Point{500, 400}),
                          testing::_));
}

TEST_F(LinuxTrayTest, WithoutAnyTrayItSaysSoAndTakesEachWatcherThatComes) {
  EXPECT_EQ(show(), core::fail<std::string>("no XEmbed tray, and no StatusNotifierWatcher"));
  for (int start = 0; start < 2; ++start) {
    const test::TrayHost host;
    EXPECT_TRUE(meanwhile([&] { return host.click(10, 10); }));
    EXPECT_EQ(host.registrations(), 1);
  }
}

TEST_F(LinuxTrayTest, WithoutABusAnXembedTrayGivesReleasedButtonsOnlyAndADoubleClickOnce) {
  const test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  const test::Process xembed = start_xembed_tray();
  ASSERT_TRUE(run_until([] { return make_linux_tray()->show("probe", "", {}).has_value(); }));
  ASSERT_TRUE(show());
  ASSERT_TRUE(run_until(xembed_icon_is_shown));

  xdotool({"mousemove", "610", "20", "click", "--repeat", "3", "--delay", "50", "1"});
  xdotool({"click", "8", "click", "2", "mousedown", "3", "mousemove", "620", "30", "mouseup", "3"});
  EXPECT_TRUE(run_until([&] { return clicks.size() >= 3; }));
  // GTK may not have caught up with the last step in width yet.
  const auto icon = FieldsAre(Point{600, 0}, FieldsAre(testing::Ge(32), 46));
  EXPECT_THAT(clicks, ElementsAre(FieldsAre(MouseButton::Left, icon, Point{610, 20}),
                                  FieldsAre(MouseButton::Middle, icon, Point{610, 20}),
                                  FieldsAre(MouseButton::Right, icon, Point{620, 30})));
}

TEST_F(LinuxTrayTest, TheXembedIconStandsInOnlyWhileThereIsNoWatcher) {
  EXPECT_FALSE(show());
  const test::Process xembed = start_xembed_tray();
  ASSERT_TRUE(run_until(xembed_icon_is_shown));
  {
    const test::TrayHost host;
    EXPECT_TRUE(run_until([] { return !xembed_icon_is_shown(); }));
  }
  EXPECT_TRUE(run_until(xembed_icon_is_shown));
}

TEST_F(LinuxTrayTest, ANewTooltipReachesEitherKindOfTray) {
  constexpr char kGreeting[] = "Vemlar — Hello, Ann · working";
  const test::Process xembed = start_xembed_tray();
  ASSERT_TRUE(show());
  ASSERT_TRUE(run_until(xembed_icon_is_shown));
  tray->set_tooltip(kGreeting);
  EXPECT_TRUE(run_until([] {
    return xdotool({"search", "--onlyvisible", "--name", "Hello, Ann · working"}) != "";
  }));

  const test::TrayHost host;
  const auto icon = meanwhile([&] { return host.wait_for_icon(); });
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tooltip, kGreeting);
  tray->set_tooltip("Vemlar — Hello, Ann");
  EXPECT_EQ(meanwhile([&] { return host.wait_for_icon(); })->tooltip, "Vemlar — Hello, Ann");
}

}  // namespace
}  // namespace vemlar::platform
