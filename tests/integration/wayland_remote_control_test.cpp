// Remote control in the whole agent on GNOME's Wayland desktop with two monitors, with Debian's
// headless chromium as the viewer: the screens come through the desktop's ScreenCast portal
// (granted beforehand, as a person's "Remember this selection" leaves it) and the input through
// mutter. The pointer, keys and typing reach a native Wayland GTK entry on the second monitor, the
// first character included; a character the keyboard layout lacks is dropped and counted; a click
// on the agent's tray icon opens its panel and input goes on; the clipboard crosses both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "integration/agent.h"
#include "integration/clocked_in.h"
#include "integration/control_viewer.h"
#include "integration/desktops.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/entry.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;

using Viewer = test::ControlViewer;
using test::key;
using test::send;
using test::until;

json::Value press(const std::vector<std::string>& codes) {
  json::Value steps = json::Value::array();
  for (const auto& code : codes) steps.push_back(key(code, true));
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) steps.push_back(key(*code, false));
  return steps;
}

class WaylandRemoteControlTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!gnome_.started() && gnome_.impossible_here()) GTEST_SKIP() << gnome_.output();
    ASSERT_TRUE(gnome_.started()) << gnome_.output();
    monitors_ = gnome_.monitors();
    ASSERT_EQ(monitors_.size(), 2u);
    ASSERT_TRUE(upload::store_device_credential(keychain_, credential_));
    org_.consent.set(credential_.device_id, {.granted = {"screenshots"}});
  }

  void start_clocked_in() {
    test::start_clocked_in(agent_, org_,
                           {{"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"},
                            {"VEMLAR_STUN_SERVER", fmt::format("127.0.0.1:{}", stun_.port())}});
  }

  // Asks for a control session with `viewer` on the other end, allows it and waits until the
  // channel is open.
  void control(const std::string& id, Viewer& viewer) {
    test::open_control(org_, credential_, screen_, *agent_, id, viewer);
  }

  // The session's statistics, once they have come.
  json::Value stats(const std::string& id) { return test::session_stats(org_, id, *agent_); }

  // The viewer's pointer to a point of the whole desktop, on the monitor that holds it.
  json::Value move_to(platform::Point at) const {
    for (size_t d = 0; d < monitors_.size(); ++d) {
      const platform::Rect& m = monitors_[d];
      if (at.x >= m.position.x && at.x < m.position.x + m.size.width && at.y >= m.position.y &&
          at.y < m.position.y + m.size.height) {
        return send({{"t", "move"},
                     {"d", d},
                     {"x", (at.x - m.position.x) / m.size.width},
                     {"y", (at.y - m.position.y) / m.size.height}});
      }
    }
    ADD_FAILURE() << "no monitor holds " << at.x << "," << at.y;
    return json::Value::object();
  }
  json::Value click_at(platform::Point at) const {
    return json::Value::array({move_to(at), send({{"t", "button"}, {"b", 0}, {"down", true}}),
                               send({{"t", "button"}, {"b", 0}, {"down", false}})});
  }

  // The person's grant remembered: the portal asks nothing. (It takes only UUIDs as tokens.)
  test::GnomeWayland gnome_{
      {.second_monitor = true, .screen_cast_grant = "4d6f6e69-746f-7273-2d56-656d6c617221"}};
  std::vector<platform::Rect> monitors_;
  testserver::Organisation org_;
  platform::SecretServiceKeychain keychain_;
  upload::DeviceCredential credential_ = test::credential_of(org_.devices.enrol());
  test::Screen screen_{test::Screen::WindowManager::TheTests};
  test::StunServer stun_;
  std::optional<test::DrivenAgent> agent_;
};

platform::Point centre(const platform::Rect& rect) {
  return {rect.position.x + rect.size.width / 2, rect.position.y + rect.size.height / 2};
}

TEST_F(WaylandRemoteControlTest, AViewerTypesIntoAWaylandEntryClicksTheTrayAndSharesTheClipboard) {
  const std::string title = "Wayland entry";
  test::Process entry({test::program_path("test_entry"), title},
                      test::Process::Environment{{"GDK_BACKEND", "wayland"}});
  // On the second monitor, where the shell puts it.
  const platform::Point place{monitors_[1].position.x + 200, monitors_[1].position.y + 200};
  ASSERT_TRUE(eventually([&] {
    const auto moved = gnome_.eval(fmt::format(R"((() => {{
      const window = global.get_window_actors().map((a) => a.get_meta_window())
        .find((w) => w.get_title() === {});
      if (!window) return null;
      window.move_frame(true, {}, {});
      const r = window.get_frame_rect();
      return [r.x, r.y, window.get_client_type()];
    }})())",
                                               json::write(title), place.x, place.y));
    return moved && *moved == json::Value({place.x, place.y, 0});
  })) << entry.output();
  ASSERT_NO_FATAL_FAILURE(start_clocked_in());

  Viewer viewer;
  ASSERT_NO_FATAL_FAILURE(control("51", viewer));
  ASSERT_TRUE(viewer.steps({until("ready")}));
  EXPECT_EQ(viewer.received("ready").at(0), (json::Value{{"t", "ready"}, {"viewOnly", false}}));

  // Keys by their place, the session's first one included, then text the layout partly lacks.
  const auto frame = gnome_.frame_of(title);
  ASSERT_TRUE(frame);
  ASSERT_TRUE(viewer.steps(click_at(centre(*frame))));
  ASSERT_TRUE(eventually([&] { return gnome_.has_focus(title); })) << agent_->process().output();
  // The test desktop has no keyboard but the session's, which the entry learns of a moment later.
  ASSERT_TRUE(eventually([&] { return test::entry_has_keyboard(entry.output()); }))
      << entry.output();
  json::Value typing = press({"KeyH"});
  for (const auto& step : press({"ShiftLeft", "KeyI"})) typing.push_back(step);
  typing.push_back(send({{"t", "text"}, {"s", " y\u263ao!"}}));
  ASSERT_TRUE(viewer.steps(typing));
  EXPECT_TRUE(entry.wait_for_output("hI yo!\n")) << entry.output() << agent_->process().output();

  // The viewer's clipboard is pasted in the Wayland entry, and what is copied there reaches it.
  json::Value pasting = json::Value::array({send({{"t", "clip"}, {"s", "from the viewer"}})});
  for (const auto& step : press({"ControlLeft", "KeyA"})) pasting.push_back(step);
  for (const auto& step : press({"ControlLeft", "KeyV"})) pasting.push_back(step);
  ASSERT_TRUE(viewer.steps(pasting));
  EXPECT_TRUE(entry.wait_for_output("\nfrom the viewer\n")) << entry.output();
  json::Value copying = press({"End"});
  copying.push_back(send({{"t", "text"}, {"s", " and back"}}));
  for (const auto& step : press({"ControlLeft", "KeyA"})) copying.push_back(step);
  for (const auto& step : press({"ControlLeft", "KeyC"})) copying.push_back(step);
  copying.push_back(until("clip"));
  ASSERT_TRUE(viewer.steps(copying));
  EXPECT_EQ(viewer.received("clip").at(0).at("s"), "from the viewer and back");

  // The tray icon, where the shell draws it beside its sharing button, opens the tray panel.
  std::optional<platform::Rect> icon;
  ASSERT_TRUE(eventually([&] { return (icon = gnome_.tray_icon("vemlar-tray")).has_value(); }));
  ASSERT_TRUE(viewer.steps(click_at(centre(*icon))));
  EXPECT_TRUE(eventually([&] { return screen_.shows("tray"); })) << agent_->process().output();
  ASSERT_TRUE(viewer.steps(click_at(centre(*gnome_.frame_of(title)))));
  ASSERT_TRUE(eventually([&] { return gnome_.has_focus(title); }));
  ASSERT_TRUE(eventually([&] { return test::entry_has_keyboard(entry.output()); }))
      << entry.output();
  json::Value ending = press({"End"});
  for (const auto& step : press({"KeyZ"})) ending.push_back(step);
  ASSERT_TRUE(viewer.steps(ending));
  EXPECT_TRUE(entry.wait_for_output("\nfrom the viewer and backz\n")) << entry.output();

  ASSERT_TRUE(viewer.steps({send({{"t", "bye"}})}));
  const json::Value record = stats("51");
  EXPECT_EQ(record.at("end"), "relay");
  EXPECT_EQ(record.value("untyped_chars", 0), 1) << json::write(record);
  viewer.end();
  EXPECT_EQ(viewer.process().wait(), 0) << viewer.process().output();
}

}  // namespace
}  // namespace vemlar
