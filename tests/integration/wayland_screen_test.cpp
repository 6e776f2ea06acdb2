// Screenshots on GNOME's Wayland desktop, through the whole agent: the desktop's ScreenCast portal
// asks the person once in its own dialog; until they answer nothing is sent and the agent tells
// them, and after a refusal nothing asks again until they press "Fix screen permission".

#include <algorithm>
#include <chrono>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "core/files.h"
#include "integration/agent.h"
#include "integration/desk.h"
#include "integration/desktops.h"
#include "platform/linux/gnome_shell_extension.h"
#include "platform/linux/secret_service_keychain.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

// Last: X's macros would rename words in the headers above.
#include <X11/Xlib.h>
#include <turbojpeg.h>

#include "testing/x_paint.h"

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

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // red, green, blue
};

Rgb decode(const std::string& jpeg) {
  Rgb picture;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0;
  int colours = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(handle, bytes, jpeg.size(), &picture.width, &picture.height, &subsampling,
                          &colours) == 0) {
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    if (tjDecompress2(handle, bytes, jpeg.size(), picture.pixels.data(), picture.width, 0,
                      picture.height, TJPF_RGB, 0) != 0) {
      picture = {};
    }
  }
  tjDestroy(handle);
  return picture;
}

// Whether the picture's pixel at this point of the desktop, on the monitor it shows, is near
// `colour`.
bool shows(const Rgb& picture, const platform::Rect& monitor, platform::Point at, uint32_t colour) {
  if (picture.width <= 0) return false;
  const double scale = picture.width / monitor.size.width;
  const auto x = static_cast<size_t>((at.x - monitor.position.x) * scale);
  const auto y = static_cast<size_t>((at.y - monitor.position.y) * scale);
  if (x >= static_cast<size_t>(picture.width) || y >= static_cast<size_t>(picture.height)) {
    return false;
  }
  const unsigned char* pixel = &picture.pixels[(y * picture.width + x) * 3];
  const int want[3] = {int(colour >> 16 & 0xff), int(colour >> 8 & 0xff), int(colour & 0xff)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(pixel[c] - want[c]) > 48) return false;
  }
  return true;
}

// How much neighbouring pixels differ inside `area` of the desktop, less a margin: fine squares
// give much, a blurred picture of them little.
double sharpness(const Rgb& picture, const platform::Rect& monitor, platform::Rect area) {
  if (picture.width <= 0) return 0;
  const double scale = picture.width / monitor.size.width;
  constexpr int kMargin = 12;
  const int left = static_cast<int>((area.position.x - monitor.position.x) * scale) + kMargin;
  const int top = static_cast<int>((area.position.y - monitor.position.y) * scale) + kMargin;
  const int right =
      std::min(static_cast<int>((area.position.x + area.size.width) * scale), picture.width - 1) -
      kMargin;
  const int bottom =
      std::min(static_cast<int>((area.position.y + area.size.height) * scale), picture.height) -
      kMargin;
  double sum = 0;
  int count = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const size_t at = (static_cast<size_t>(y) * picture.width + x) * 3;
      sum += std::abs(int{picture.pixels[at]} - int{picture.pixels[at + 3]});
      ++count;
    }
  }
  return count == 0 ? 0 : sum / count;
}

// The agent's extension, as an earlier start of the agent leaves it, so that the shell tells the
// agent its windows (and the blur list has something to match) from this sign-in on.
void install_the_agents_extension() {
  const test::ScopedEnv keyfile("GSETTINGS_BACKEND", "keyfile");
  std::vector<platform::ExtensionFile> files;
  for (const auto& [name, bytes] : assets::front_window_extension()) files.push_back({name, bytes});
  const auto folder = platform::user_extensions_dir();
  VEMLAR_CHECK(folder);
  VEMLAR_CHECK(platform::write_extension(*folder, assets::front_window_extension_uuid(), files));
  VEMLAR_CHECK(platform::enable_extension(assets::front_window_extension_uuid()));
}

TEST_F(WaylandScreen, WithTheGrantEachMonitorArrivesAsPaintedWithTheChatBlurred) {
  install_the_agents_extension();
  test::GnomeWayland desktop(
      {.second_monitor = true, .screen_cast_grant = "5d1f0c2e-7a4b-4c39-9e61-2b8f3a6d4c70"});
  if (!desktop.started() && desktop.impossible_here()) GTEST_SKIP() << desktop.output();
  ASSERT_TRUE(desktop.started()) << desktop.output();
  ASSERT_TRUE(eventually([&] {
    return desktop.eval("Main.overview.hide(), Main.overview.visible") == json::Value(false);
  }));
  const std::vector<platform::Rect> monitors = desktop.monitors();
  ASSERT_EQ(monitors.size(), 2U);
  // Single pictures, each with its whole picture, rather than packs, which wait minutes to fill.
  org.consent.set(credential.device_id,
                  {.granted = {"screenshots", "active_app_name"},
                   .fields = {{"blur", {{"groups", {{"chat", {{"apps", {"Chatter"}}}}}}}}}});
  test::install_desktop_file("chatter", "Chatter", "Chatter");
  test::install_desktop_file("scribe", "Scribe", "Scribe");
  const test::ClientWindow notes("Scribe", "Notes", kLeftNotes);
  const test::ClientWindow chat("Chatter", "Chat", {{1000, 160}, {700, 520}});
  // A block of colour on the second monitor, drawn through Xwayland like any X window.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const platform::Rect block = {{monitors[1].position.x + 300, 300}, {400, 300}};
  test::paint(display, static_cast<int>(block.position.x), static_cast<int>(block.position.y),
              static_cast<unsigned>(block.size.width), static_cast<unsigned>(block.size.height),
              0x20c040);
  XSync(display, False);

  start_agent();
  EXPECT_THAT(start_line(), testing::StartsWith("screen_recording=granted "));
  ASSERT_TRUE(agent->invoke("clock_in")) << agent->process().output();
  std::vector<Record> shots;
  const auto both_arrived = [&] {
    shots.clear();
    for (auto& record : org.intake.records()) {
      if (record.fields.value("type", "") == "activity.screenshot.captured") {
        shots.push_back(std::move(record));
      }
    }
    return shots.size() >= 2;
  };
  ASSERT_TRUE(eventually(both_arrived) || eventually(both_arrived)) << agent->process().output();

  bool first = false;
  bool second = false;
  for (const Record& shot : shots) {
    const Rgb picture = decode(shot.picture);
    ASSERT_GT(picture.width, 0);
    // Told apart by their shapes: 16:9 and 5:4, whatever size the pictures were made.
    const double shape = static_cast<double>(picture.width) / picture.height;
    if (std::abs(shape - monitors[1].size.width / monitors[1].size.height) < 0.05) {
      // The block, not a black screen.
      EXPECT_TRUE(shows(picture, monitors[1], centred_in(block, {0, 0}), 0x20c040))
          << shot.fields.dump();
      second = true;
    } else {
      ASSERT_NEAR(shape, monitors[0].size.width / monitors[0].size.height, 0.05);
      const double sharp = sharpness(picture, monitors[0], notes.area());
      const double blurred = sharpness(picture, monitors[0], chat.area());
      EXPECT_GT(sharp, 30) << "the notes are not sharp";
      EXPECT_LT(blurred, sharp / 6) << "the chat is not blurred";
      first = true;
    }
  }
  EXPECT_TRUE(first && second) << shots.size() << " pictures";
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vemlar
