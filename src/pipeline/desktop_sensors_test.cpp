// The sensors on a real X display under openbox, with windows of the test's own.

#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "core/manual_clock.h"
#include "pipeline/activity.h"
#include "pipeline/sensors.h"
#include "platform/linux/linux_sensing.h"
#include "testing/bus_service.h"
#include "testing/process.h"
#include "testing/sandbox.h"

// Last, because their macros take many ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vemlar::pipeline {
namespace {

using namespace std::chrono_literals;

// A window of the test's own, which the window manager manages as any program's.
class ClientWindow {
 public:
  ClientWindow(Display* display, const char* instance, const char* class_name,
               std::string_view title)
      : display_(display),
        window_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0,
                                    0xffffff)) {
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(class_name)};
    XSetClassHint(display, window_, &hint);
    XChangeProperty(display, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    const long pid = getpid();
    XChangeProperty(display, window_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window_);
    XSync(display, False);
  }
  ~ClientWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }

  void ask_window_manager(const char* request, std::initializer_list<long> data) const {
    XEvent event{};
    event.xclient = {
        .type = ClientMessage, .window = window_, .message_type = atom(request), .format = 32};
    std::copy(data.begin(), data.end(), event.xclient.data.l);
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }
  // Replaces the title with one in WM_NAME alone, as programs wrote it before EWMH.
  void set_legacy_name(const char* latin1) const {
    XDeleteProperty(display_, window_, atom("_NET_WM_NAME"));
    XStoreName(display_, window_, latin1);
    XSync(display_, False);
  }
  void activate() const { ask_window_manager("_NET_ACTIVE_WINDOW", {2, CurrentTime, 0}); }
  void minimise() const {
    XIconifyWindow(display_, window_, DefaultScreen(display_));
    XSync(display_, False);
  }
  void move_to_desktop(long desktop) const { ask_window_manager("_NET_WM_DESKTOP", {desktop, 2}); }

  // Where the window's own area is, without the manager's frame.
  [[nodiscard]] platform::Rect area() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window_, &attributes);
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display_, window_, attributes.root, 0, 0, &x, &y, &child);
    return {{1.0 * x, 1.0 * y}, {1.0 * attributes.width, 1.0 * attributes.height}};
  }

 private:
  [[nodiscard]] Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  Display* display_;
  Window window_;
};

bool contains(const platform::Rect& outer, const platform::Rect& inner) {
  return outer.position.x <= inner.position.x && outer.position.y <= inner.position.y &&
         outer.position.x + outer.size.width >= inner.position.x + inner.size.width &&
         outer.position.y + outer.size.height >= inner.position.y + inner.size.height;
}

std::vector<std::string> titles(const std::optional<std::vector<platform::AppWindow>>& windows) {
  std::vector<std::string> list;
  for (const auto& window : windows.value_or(std::vector<platform::AppWindow>{})) {
    list.push_back(window.title.value_or("-"));
  }
  return list;
}

class DesktopSensors : public testing::Test {
 protected:
  DesktopSensors() {
    test::put_file(std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                       "applications/vemlar-test-notes.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test Notes\nExec=true\n"
                   "StartupWMClass=TestNotes\n");
  }
  ~DesktopSensors() override { XCloseDisplay(display_); }

  // openbox, as on the person's desktop.
  void manage_windows() {
    window_manager_.emplace(
        std::vector<std::string>{"openbox", "--sm-disable", "--startup", "echo managing"});
    ASSERT_TRUE(window_manager_->wait_for_output("managing"));
  }

  // One reading: the front can change between two, while the manager maps a window.
  std::optional<std::string> front_title() {
    const auto front = sensors_.foreground();
    return front ? front->title : std::nullopt;
  }

  Display* const display_ = XOpenDisplay(nullptr);
  std::optional<test::Process> window_manager_;
  platform::LinuxSensing linux_;
  core::ManualClock clock_;
  Sensors sensors_ = sensors_of(linux_.sensing(), clock_);
};

TEST_F(DesktopSensors, TellTheFrontApplicationAndTheWindowsFrontToBack) {
  manage_windows();
  const std::string title =
      "Notes \xe2\x80\x94 \xc3\xbcn\xc3\xaf"
      "code \xe2\x9c\x93";
  const ClientWindow notes(display_, "notes", "TestNotes", title);
  ASSERT_TRUE(test::eventually([&] { return titles(linux_.windows.on_screen()).size() == 1; }));
  const ClientWindow plain(display_, "plain", "Plainclass", "Plain");
  ASSERT_TRUE(test::eventually([&] { return front_title() == "Plain"; }));
  EXPECT_EQ(sensors_.foreground(),
            (window::ActiveWindow{.app_name = "Plainclass", .title = "Plain"}));
  EXPECT_EQ(titles(linux_.windows.on_screen()), (std::vector<std::string>{"Plain", title}));

  notes.activate();
  ASSERT_TRUE(test::eventually([&] { return front_title() == title; }));
  EXPECT_EQ(sensors_.foreground(),
            (window::ActiveWindow{
                .app_name = "Test Notes", .bundle_id = "vemlar-test-notes", .title = title}));
  EXPECT_EQ(sensors_.app_identity(),
            (window::ActiveWindow{.app_name = "Test Notes", .bundle_id = "vemlar-test-notes"}));
  ASSERT_TRUE(test::eventually([&] {
    return titles(linux_.windows.on_screen()) == std::vector<std::string>{title, "Plain"};
  }));

  // Frames hold the manager's decorations around the windows' own areas.
  const auto shown = linux_.windows.on_screen().value();
  for (const auto& [window, client] : {std::pair{shown[0], &notes}, std::pair{shown[1], &plain}}) {
    const platform::Rect area = client->area();
    EXPECT_TRUE(contains(window.frame, area));
    EXPECT_GT(window.frame.size.height, area.size.height);
  }
  const auto screen = sensors_.windows().value();
  EXPECT_EQ(screen[0].bundle_id, "vemlar-test-notes");
  EXPECT_EQ(screen[1].bundle_id, std::nullopt);
  EXPECT_EQ(screen[1].app_name, "Plainclass");

  EXPECT_EQ(window::x11::title_probe(linux_.windows), "windows=2 layer0=2 mine=2 titled=2");
  EXPECT_TRUE(window::screen_recording_permitted(linux_.windows));
}

TEST_F(DesktopSensors, ReadALatin1TitleOfTheOldKindAsUtf8) {
  manage_windows();
  const ClientWindow window(display_, "old", "Old", "");
  window.set_legacy_name("Caf\xe9 cr\xe8me");
  ASSERT_TRUE(test::eventually([&] {
    const auto front = linux_.windows.front();
    return front && front->title == "Caf\xc3\xa9 cr\xc3\xa8me";
  }));
}

TEST_F(DesktopSensors, LeaveOutMinimisedWindowsAndThoseOfOtherDesktops) {
  manage_windows();
  const ClientWindow minimised(display_, "a", "A", "Minimised");
  const ClientWindow elsewhere(display_, "b", "B", "Elsewhere");
  const ClientWindow here(display_, "c", "C", "Here");
  ASSERT_TRUE(test::eventually([&] { return titles(linux_.windows.on_screen()).size() == 3; }));
  minimised.minimise();
  elsewhere.move_to_desktop(1);
  ASSERT_TRUE(test::eventually(
      [&] { return titles(linux_.windows.on_screen()) == std::vector<std::string>{"Here"}; }));
}

TEST_F(DesktopSensors, WithoutAWindowManagerNothingIsInFront) {
  const ClientWindow window(display_, "a", "A", "Unmanaged");
  EXPECT_EQ(linux_.windows.front().error(), platform::WindowsError::NoWindowManager);
  EXPECT_EQ(window::x11::active_window(linux_.windows).error(),
            window::WindowError(window::NoActiveWindow{}));
  EXPECT_EQ(sensors_.windows(), std::nullopt);
  EXPECT_EQ(window::x11::title_probe(linux_.windows), "no-window-manager");
}

TEST_F(DesktopSensors, InputResetsTheIdleTime) {
  ASSERT_TRUE(test::eventually([&] { return sensors_.idle().value_or(0ms) >= 300ms; }));
  const auto before = sensors_.idle().value();
  XTestFakeMotionEvent(display_, DefaultScreen(display_), 10, 10, CurrentTime);
  XSync(display_, False);
  EXPECT_LT(sensors_.idle().value(), before);
}

TEST_F(DesktopSensors, WithoutAnXDisplayTheyReadNothing) {
  const test::ScopedEnv no_display("DISPLAY", std::nullopt);
  // Each thread has a connection of its own, and this one has none yet.
  std::thread([&] {
    EXPECT_EQ(linux_.windows.front().error(), platform::WindowsError::NoDisplay);
    EXPECT_EQ(window::x11::active_window(linux_.windows).error(),
              window::WindowError(window::Unsupported{}));
    EXPECT_EQ(sensors_.idle(), std::nullopt);
    EXPECT_FALSE(window::screen_recording_permitted(linux_.windows));
  }).join();
}

// The lock screen as logind and the screen saver tell it, from services of the test's own.
class ScreenLock : public testing::Test {
 protected:
  void start_logind() {
    logind_.emplace(
        G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
        "org.freedesktop.login1.Session", "<property name='LockedHint' type='b' access='read'/>",
        [](std::string_view, GVariant*) { return nullptr; },
        [this](std::string_view property) -> GVariant* {
          return property == "LockedHint" ? g_variant_new_boolean(logind_locked_) : nullptr;
        });
  }
  void start_screen_saver() {
    screen_saver_.emplace("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          "<method name='GetActive'><arg type='b' direction='out'/></method>",
                          [this](std::string_view, GVariant*) {
                            return g_variant_new("(b)", static_cast<gboolean>(saver_active_));
                          });
  }

  test::SystemBus system_bus_;
  std::atomic<bool> logind_locked_ = false;
  std::atomic<bool> saver_active_ = false;
  std::optional<test::BusService> logind_;
  std::optional<test::BusService> screen_saver_;
  platform::SessionLock lock_;
};

TEST_F(ScreenLock, FollowsLogindWhereItAnswers) {
  start_screen_saver();
  start_logind();
  saver_active_ = true;
  EXPECT_FALSE(activity::lock::screen_locked(lock_));
  logind_locked_ = true;
  EXPECT_TRUE(activity::lock::screen_locked(lock_));
}

TEST_F(ScreenLock, FollowsTheScreenSaverWithoutLogind) {
  EXPECT_FALSE(activity::lock::screen_locked(lock_));
  start_screen_saver();
  EXPECT_FALSE(activity::lock::screen_locked(lock_));
  saver_active_ = true;
  EXPECT_TRUE(activity::lock::screen_locked(lock_));
}

// GNOME's shell sets the hint where logind has one; where logind keeps none, or one nobody sets,
// the shield's own word counts.
TEST_F(ScreenLock, FollowsGnomesShieldWhereLogindDoesNotSayLocked) {
  std::atomic<bool> shield_up = false;
  const test::BusService shield("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                "<method name='GetActive'><arg type='b' direction='out'/></method>",
                                [&](std::string_view, GVariant*) {
                                  return g_variant_new("(b)", static_cast<gboolean>(shield_up));
                                });
  start_screen_saver();
  saver_active_ = true;
  EXPECT_EQ(lock_.sources(), "gnome-screensaver+screensaver");
  EXPECT_FALSE(activity::lock::screen_locked(lock_));
  shield_up = true;
  EXPECT_TRUE(activity::lock::screen_locked(lock_));
  start_logind();
  EXPECT_EQ(lock_.sources(), "logind+gnome-screensaver+screensaver");
  EXPECT_TRUE(activity::lock::screen_locked(lock_));
  shield_up = false;
  logind_locked_ = true;
  EXPECT_TRUE(activity::lock::screen_locked(lock_));
}

TEST(MutterIdle, ReadsTheIdleMonitorAndSaysWhenNoneAnswers) {
  platform::MutterInputIdle idle;
  EXPECT_EQ(idle.idle_time().error(), "idle time unknown: GNOME's idle monitor did not answer");
  const test::BusService monitor(
      G_BUS_TYPE_SESSION, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor",
      "<method name='GetIdletime'><arg type='t' direction='out'/></method>",
      [](std::string_view, GVariant*) { return g_variant_new("(t)", guint64{215'103}); });
  EXPECT_EQ(idle.idle_time(), 215'103ms);
}

TEST(DesktopSession, IsChosenFromTheSessionTypeTheDisplayAndWhatAnswers) {
  using platform::SessionKind;
  const struct {
    std::optional<std::string_view> type;
    std::optional<std::string_view> wayland_display;
    bool mutter;
    SessionKind kind;
  } cases[] = {
      {"x11", std::nullopt, false, SessionKind::X11},
      // GNOME on X11 has mutter's monitor too; the X server's count serves there.
      {"x11", std::nullopt, true, SessionKind::X11},
      // A Wayland display left over in an X session's environment.
      {"x11", "wayland-0", true, SessionKind::X11},
      {"wayland", "wayland-0", true, SessionKind::GnomeWayland},
      {"wayland", "wayland-0", false, SessionKind::Wayland},
      {std::nullopt, "wayland-0", true, SessionKind::GnomeWayland},
      {std::nullopt, std::nullopt, true, SessionKind::X11},
      {"tty", std::nullopt, false, SessionKind::X11},
  };
  for (const auto& [type, display, mutter, kind] : cases) {
    EXPECT_EQ(platform::choose_session(type, display, mutter), kind)
        << type.value_or("-") << " " << display.value_or("-") << " " << mutter;
  }
}

}  // namespace
}  // namespace vemlar::pipeline
