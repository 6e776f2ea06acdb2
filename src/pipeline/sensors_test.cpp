#include "pipeline/sensors.h"

#include <gtest/gtest.h>

#include "core/manual_clock.h"
#include "pipeline/activity.h"
#include "platform/fake/fake_sensing.h"

namespace vemlar::pipeline {
namespace {

using namespace std::chrono_literals;
using platform::WindowsError;

class Sensing : public testing::Test {
 protected:
  platform::FakeSensing fakes;
  core::ManualClock clock;
  Sensors sensors = sensors_of(fakes.sensing(), clock);
};

TEST_F(Sensing, TheFrontWindowNamesItsApplicationAndTitle) {
  fakes.windows.shown = {
      {.app_name = "Firefox ESR", .app_id = "firefox-esr", .title = "Påge", .pid = 7},
      {.app_name = "Other", .title = "Behind"}};
  const window::ActiveWindow full{
      .app_name = "Firefox ESR", .bundle_id = "firefox-esr", .title = "Påge"};
  EXPECT_EQ(sensors.foreground(), full);
  EXPECT_EQ(sensors.app_identity(),
            (window::ActiveWindow{.app_name = "Firefox ESR", .bundle_id = "firefox-esr"}));

  // A long title or name is cut to what the server takes, in UTF-16 units and never inside a
  // character, so that its records can be sent.
  std::string name;
  for (int i = 0; i < 600; ++i) name += "é";
  fakes.windows.shown[0] = {.app_name = name, .title = std::string(2047, 'a') + "😀b"};
  const auto cut = sensors.foreground();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->app_name, name.substr(0, 512 * 2));
  EXPECT_EQ(cut->title, std::string(2047, 'a'));
  fakes.windows.shown[0].title = std::string(2046, 'a') + "😀b";
  EXPECT_EQ(sensors.foreground()->title, std::string(2046, 'a') + "😀");

  // Without a name it is "unknown"; an empty title is none.
  fakes.windows.shown[0] = {.title = ""};
  EXPECT_EQ(sensors.foreground(), window::ActiveWindow{.app_name = "unknown"});

  // Where the screen may not be recorded, the title is not read either.
  fakes.windows.shown[0].title = "Secret";
  fakes.windows.capture_permitted = false;
  EXPECT_EQ(sensors.foreground(), window::ActiveWindow{.app_name = "unknown"});
  EXPECT_FALSE(window::screen_recording_permitted(fakes.windows));
  // Unless the desktop tells the titles to the agent on purpose, as GNOME Shell's extension does.
  fakes.windows.titles_told = true;
  EXPECT_EQ(sensors.foreground(), (window::ActiveWindow{.app_name = "unknown", .title = "Secret"}));
  EXPECT_FALSE(window::screen_recording_permitted(fakes.windows));
}

TEST_F(Sensing, WindowErrorsBecomeTheirCasesAndNoReading) {
  const std::pair<WindowsError, window::WindowError> cases[] = {
      {WindowsError::NoDisplay, window::Unsupported{}},
      {WindowsError::NoWindowManager, window::NoActiveWindow{}},
      {WindowsError::NoActiveWindow, window::NoActiveWindow{}},
      {WindowsError::ReaderNotLoaded, window::NotAnswering{"waiting for the next sign-in"}},
      {WindowsError::ReaderSwitchedOff, window::NotAnswering{"user extensions are switched off"}},
  };
  for (const auto& [error, expected] : cases) {
    fakes.windows.error = error;
    EXPECT_EQ(window::x11::active_window(fakes.windows).error(), expected);
    EXPECT_EQ(sensors.foreground(), std::nullopt);
    EXPECT_EQ(sensors.app_identity(), std::nullopt);
  }
}

TEST_F(Sensing, OnScreenWindowsKeepTheirOrderAndFrames) {
  fakes.windows.shown = {
      {.app_name = "Files",
       .app_id = "org.gnome.Nautilus",
       .title = "Home",
       .frame = {{10, 20}, {300, 200}}},
      {.app_id = "", .title = "", .frame = {{-5, 0}, {1, 1}}},
  };
  const std::vector<screen::ScreenWindow> expected = {
      {.frame = {10, 20, 300, 200},
       .bundle_id = "org.gnome.Nautilus",
       .title = "Home",
       .app_name = "Files"},
      {.frame = {-5, 0, 1, 1}},
  };
  EXPECT_EQ(sensors.windows(), expected);
  fakes.windows.error = WindowsError::NoDisplay;
  EXPECT_EQ(sensors.windows(), std::nullopt);
}

TEST_F(Sensing, TheProbeTellsWhatTheWindowManagerSays) {
  fakes.windows.window_counts = {
      .windows = 5, .ordinary = 3, .front_process = 2, .front_titled = 1};
  EXPECT_EQ(window::x11::title_probe(fakes.windows), "windows=5 layer0=3 mine=2 titled=1");
  fakes.windows.error = WindowsError::NoActiveWindow;
  EXPECT_EQ(window::x11::title_probe(fakes.windows), "no-frontmost-app");
  fakes.windows.error = WindowsError::NoWindowManager;
  EXPECT_EQ(window::x11::title_probe(fakes.windows), "no-window-manager");
}

TEST_F(Sensing, IdleAndLockReadings) {
  fakes.idle.reading = 1500ms;
  EXPECT_EQ(sensors.idle(), 1500ms);
  fakes.idle.reading = 0ms;
  EXPECT_EQ(sensors.idle(), 0ms);
  fakes.idle.reading = -1000ms;
  EXPECT_EQ(activity::idle_time(fakes.idle).error().message, "implausible idle seconds: -1");
  EXPECT_EQ(sensors.idle(), std::nullopt);
  fakes.idle.reading = core::fail(std::string("idle time unknown: no X display"));
  EXPECT_EQ(activity::idle_time(fakes.idle).error().message, "idle time unknown: no X display");
  EXPECT_EQ(sensors.idle(), std::nullopt);

  EXPECT_FALSE(sensors.screen_locked());
  fakes.screen_lock.is_locked = true;
  EXPECT_TRUE(sensors.screen_locked());
}

TEST_F(Sensing, TheUrlIsCleanedAndARefusedOneIsNone) {
  fakes.windows.shown = {{.app_name = "Chromium", .app_id = "chromium", .pid = 9}};
  fakes.browsers.pages[9] = std::string("HTTPS://Example.com/x?secret=1");
  EXPECT_EQ(sensors.url(), "https://example.com/x");
  fakes.browsers.pages[9] = std::string("chrome://newtab/");
  EXPECT_EQ(sensors.url(), std::nullopt);
}

}  // namespace
}  // namespace vemlar::pipeline
