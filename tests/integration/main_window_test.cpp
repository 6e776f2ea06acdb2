// A new person sets the computer up in the shipped agent's own window and clocks in from it, with
// nothing but the keyboard, as one would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/tray_host.h"
#include "testserver/organisation.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using test::eventually;

const std::string kEmail = "ada@example.com";

std::filesystem::path autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return (config && *config ? std::filesystem::path(config)
                            : std::filesystem::path(std::getenv("HOME")) / ".config") /
         "autostart";
}

class MainWindowTest : public testing::Test {
 protected:
  // Each character as its own key press; the test screen has the US layout.
  void type(std::string_view text) {
    for (const char c : text) {
      if (c == '@') {
        screen.press_keys({"Shift_L", "at"});
      } else if (c == '.') {
        screen.press_keys({"period"});
      } else {
        screen.press_keys({std::string(1, c)});
      }
    }
  }

  void press(const char* key) { screen.press_keys({key}); }

  bool enrolled() { return !org.enrolment.computers().empty(); }

  std::string saved_session() {
    return core::read_file(test::agent_data_dir() / "session.json").value_or("");
  }

  size_t records_of(std::string_view type) {
    size_t seen = 0;
    for (const auto& record : org.intake.records()) seen += record.fields.value("type", "") == type;
    return seen;
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  test::Screen screen;
  test::TrayHost tray;
};

TEST_F(MainWindowTest, ANewPersonEnrolsFromTheWindowThenClocksInAndOut) {
  test::Agent agent({{"VEMLAR_API_URL", org.server.url()}});
  ASSERT_TRUE(eventually([&] { return screen.count_colours("main") > 20; })) << agent.output();
  ASSERT_TRUE(eventually([&] { return screen.focused() == "main"; }));

  // Each step hands the keyboard to its field or its main button, so a person only types and
  // presses Return. The address field has it first; Enter sends the code.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type(kEmail);
  press("Return");
  std::string code;
  ASSERT_TRUE(eventually([&] { return !(code = org.enrolment.code_for(kEmail)).empty(); }))
      << agent.output();

  // The code step's field has the focus already.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type(code);
  press("Return");

  // The consent step: its main button, which has the keyboard, accepts what the organisation asks
  // for.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  press("Return");
  ASSERT_TRUE(eventually([&] { return enrolled(); })) << agent.output();
  ASSERT_TRUE(enrolled()) << agent.output();
  const auto computers = org.enrolment.computers();
  EXPECT_EQ(computers[0].email, kEmail);
  EXPECT_FALSE(computers[0].accepted_scopes.empty());
  EXPECT_TRUE(
      eventually([&] { return upload::load_device_credential(keychain).value().has_value(); }));
  EXPECT_TRUE(eventually([] {
    std::error_code error;
    return !std::filesystem::is_empty(autostart_dir(), error) && !error;
  }));

  // "All set ✓" has one button, Restart now, and it has the keyboard. The agent comes back
  // enrolled, on the clock face.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  press("Return");
  ASSERT_TRUE(eventually([&] { return screen.shows("main") && screen.count_colours("main") > 20; }))
      << agent.output();

  // The switch runs across the foot of the face, under the cards, once the window fits the face.
  ASSERT_TRUE(eventually([&] {
    // At whatever width the window was left, the face is 225 by 100 scaled.
    const auto clock = screen.rect("main");
    return clock && std::abs(clock->size.height - clock->size.width * 100 / 225) <= 2;
  })) << agent.output();
  // It stands in the middle of the work area, as at any other start, and not where the larger
  // sign-in window had its corner.
  const platform::Rect area = screen.work_area().value();
  const auto off_centre = [&](const platform::Rect& rect) {
    return std::max(
        std::abs(rect.position.x + rect.size.width / 2 - area.position.x - area.size.width / 2),
        std::abs(rect.position.y + rect.size.height / 2 - area.position.y - area.size.height / 2));
  };
  EXPECT_TRUE(eventually([&] {
    const auto clock = screen.rect("main");
    return clock && off_centre(*clock) <= 2;
  })) << agent.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const platform::Rect face = screen.rect("main").value();
  const platform::Point on_switch{face.position.x + face.size.width / 2,
                                  face.position.y + face.size.height * 0.88};
  screen.click(on_switch);
  ASSERT_TRUE(eventually([&] { return saved_session().contains("\"clocked_in\":true"); }))
      << agent.output();
  // The switch is disabled until the page has the clock-in's answer, which can come after the
  // file is saved; a click before then is ignored, so click again until the punch is taken.
  const auto clocked_out = [&] { return saved_session().contains("\"clocked_in\":false"); };
  for (int tries = 0; tries < 20 && !clocked_out(); ++tries) {
    screen.click(on_switch);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!clocked_out() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(clocked_out()) << agent.output();
  EXPECT_TRUE(eventually([&] {
    return records_of("activity.session.clocked_in") == 1 &&
           records_of("activity.session.clocked_out") == 1;
  })) << agent.output();

  // Each opening of the tray panel asks the server for the day once, whenever the page was loaded.
  const auto asked = [&] { return org.server.requests("/v1/day").size(); };
  ASSERT_TRUE(tray.click(1270, 10));
  ASSERT_TRUE(eventually([&] { return screen.shows("tray") && asked() > 0; })) << agent.output();
  // What the earlier opening asked must have arrived first; under load that takes a while.
  const auto settled = [&] {
    size_t seen = asked();
    do {
      seen = asked();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (asked() != seen);
    return seen;
  };
  for (int opening = 1; opening <= 2; ++opening) {
    const size_t before = settled();
    // A click on the icon toggles the panel.
    ASSERT_TRUE(tray.click(1270, 10));
    ASSERT_TRUE(eventually([&] { return !screen.shows("tray"); })) << agent.output();
    ASSERT_TRUE(tray.click(1270, 10));
    ASSERT_TRUE(eventually([&] { return screen.shows("tray") && asked() == before + 1; }))
        << "opening " << opening << ": shown " << screen.shows("tray") << ", asked " << asked()
        << " after " << before << "\n"
        << agent.output();
    // And nothing more once the count stands still.
    EXPECT_EQ(settled(), before + 1);
  }
}

}  // namespace
}  // namespace vemlar
