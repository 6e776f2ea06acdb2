// Remote control in the whole agent on GNOME's Wayland desktop with two monitors, with Debian's
// headless chromium as the viewer: the screens come through the desktop's ScreenCast portal
// (granted beforehand, as a person's "Remember this selection" leaves it) and the input through
// mutter. The pointer, keys and typing reach a native Wayland GTK entry on the second monitor, the
// first character included; a character the keyboard layout lacks is dropped and counted; a click
// on the agent's tray icon opens its panel and input goes on; the clipboard crosses both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gio/gio.h>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/clocked_in.h"
#include "integration/desktops.h"
#include "integration/screen.h"
#include "live/pictures.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/entry.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
#include "viewer/harness.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;
using test::hex;
using test::unhex;
using test::wait_file;

std::optional<std::string> read(const fs::path& file) { return test::read_whole(file); }
void put(const fs::path& file, const std::string& text) { test::put_whole(file, text); }

// The viewer's page in chromium for one control session, driven through files.
class Viewer {
 public:
  Viewer()
      : process_({"node", VEMLAR_VIEWER_SCRIPT, dir_.path().string(), "2", "control-script"}) {}

  [[nodiscard]] const fs::path& dir() const { return dir_.path(); }
  test::Process& process() { return process_; }

  // Runs one list of steps on the page and waits until it is done. (A braced list of one step
  // makes that step, not a list.)
  bool steps(const json::Value& given) {
    const json::Value list = given.is_array() ? given : json::Value::array({given});
    ++scripts_;
    put(dir() / fmt::format("script-{}.json", scripts_), json::write(list));
    const bool done = wait_file(dir() / fmt::format("done-{}.json", scripts_), 120s).has_value();
    if (!done)
      ADD_FAILURE() << "the viewer did not run " << json::write(list) << ": " << process_.output();
    return done;
  }

  // Every message the page has opened so far.
  json::Value received() {
    const auto text = read(dir() / "received.json");
    if (!text) return json::Value::array();
    return json::parse(*text).value_or(json::Value::array());
  }
  std::vector<json::Value> received(const std::string& t) {
    std::vector<json::Value> out;
    for (const json::Value& message : received()) {
      if (message.at("t") == t) out.push_back(message);
    }
    return out;
  }

  void end() { put(dir() / "end", ""); }

 private:
  test::TempDir dir_;
  test::Process process_;
  int scripts_ = 0;
};

json::Value send(json::Value message) { return {{"send", std::move(message)}}; }
json::Value key(const std::string& code, bool down) {
  return send({{"t", "key"}, {"code", code}, {"down", down}});
}
json::Value until(const std::string& t, int count = 1) { return {{"until", t}, {"count", count}}; }

// What the person answered once in the portal's dialog, with "Remember this selection": both
// virtual monitors, kept in the desktop's permission store under `token`.
bool grant_screen_cast(const std::string& token) {
  const platform::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const auto store = [&](const char* method, GVariant* arguments) {
    return platform::GVariantPtr(g_dbus_connection_call_sync(
               bus.get(), "org.freedesktop.impl.portal.PermissionStore",
               "/org/freedesktop/impl/portal/PermissionStore",
               "org.freedesktop.impl.portal.PermissionStore", method, arguments, nullptr,
               G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr)) != nullptr;
  };
  const char* yes[] = {"yes", nullptr};
  const int64_t now = std::time(nullptr);
  GVariantBuilder monitors;
  g_variant_builder_init(&monitors, G_VARIANT_TYPE("a(uuv)"));
  for (uint32_t i = 0; i < 2; ++i) {
    const std::string match = fmt::format("MetaVendor:MetaVirtualMonitor:0x{:02x}", i);
    g_variant_builder_add(&monitors, "(uuv)", i, 1u, g_variant_new_string(match.c_str()));
  }
  GVariant* const data =
      g_variant_new("(suv)", "GNOME", 1u, g_variant_new("(xxa(uuv))", now, now, &monitors));
  return store("SetPermission",
               g_variant_new("(sbss^as)", "screencast", TRUE, token.c_str(), "", yes)) &&
         store("SetValue", g_variant_new("(sbsv)", "screencast", TRUE, token.c_str(), data));
}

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
    // The portal takes only UUIDs as tokens.
    ASSERT_TRUE(grant_screen_cast("4d6f6e69-746f-7273-2d56-656d6c617221"));
    ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
    put(test::agent_data_dir() / "screen-permission", "granted\n");
    put(test::agent_data_dir() / "screen-cast-token", "4d6f6e69-746f-7273-2d56-656d6c617221");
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
    const fs::path dir = viewer.dir();
    const auto viewer_key = wait_file(dir / "viewer-key.hex", 60s);
    ASSERT_TRUE(viewer_key) << viewer.process().output();
    org_.live_rtc.viewer(id, live::base64url_encode(unhex(*viewer_key)));
    org_.live_rtc.on_offer(id, [dir](const json::Value& offer) -> std::optional<std::string> {
      put(dir / "computer-key.hex",
          hex(live::base64url_decode(offer["agentKey"].get<std::string>()).value_or("")));
      put(dir / "offer.sdp", offer["sdp"].get<std::string>());
      return wait_file(dir / "answer.sdp", 5s);
    });
    org_.live_rtc.on_channel(id, [dir] { return wait_file(dir / "dc-offer.sdp", 5s); });
    org_.live_rtc.on_channel_answer(id, [dir](const std::string& sdp) -> std::optional<uint16_t> {
      put(dir / "dc-answer.sdp", sdp);
      return 1;
    });
    org_.reminders.queue(
        credential_.device_id,
        {{"commands",
          {{{"id", id}, {"kind", "control_start"}, {"ageSecs", 5}, {"by", "Ann Lee"}}}}});
    org_.link.push("poll");
    ASSERT_TRUE(eventually([&] { return screen_.shows("control-ask-0"); }))
        << agent_->process().output();
    agent_->start("await invoke('control_answer', { allow: true })", "control-ask-0");
    const auto channel = wait_file(dir / "channel.json", 60s);
    std::string steps;
    for (const auto& post : org_.live_rtc.posts(id)) steps += post.step + " ";
    for (const std::string& done : org_.reminders.done(credential_.device_id)) steps += done + " ";
    for (const auto& post : org_.live.posts(id)) steps += post.kind + ":" + post.end + " ";
    ASSERT_TRUE(channel) << steps << viewer.process().output() << agent_->process().output();
    ASSERT_EQ(json::parse(*channel).value().at("state"), "open")
        << *channel << steps << viewer.process().output() << agent_->process().output();
  }

  // The session's end report, once it has come.
  std::string ended(const std::string& id) {
    std::string word;
    EXPECT_TRUE(eventually([&] {
      const auto stats = org_.live.posts(id, "stats");
      if (stats.empty()) return false;
      word = json::parse(stats[0].body).value().at("end").get<std::string>();
      return true;
    })) << agent_->process().output();
    return word;
  }

  // The session's statistics, once they have come.
  json::Value stats(const std::string& id) {
    json::Value found;
    EXPECT_TRUE(eventually([&] {
      const auto posts = org_.live.posts(id, "stats");
      if (posts.empty()) return false;
      found = json::parse(posts[0].body).value();
      return true;
    })) << agent_->process().output();
    return found;
  }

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

  std::optional<platform::Rect> frame_of(const std::string& title) const {
    const auto frame = gnome_.eval(fmt::format(R"((() => {{
      const window = global.get_window_actors().map((a) => a.get_meta_window())
        .find((w) => w.get_title() === {});
      if (!window) return null;
      const r = window.get_frame_rect();
      return [r.x, r.y, r.width, r.height];
    }})())",
                                               json::write(title)));
    if (!frame || !frame->is_array() || frame->size() != 4) return std::nullopt;
    return platform::Rect{{(*frame)[0].get<double>(), (*frame)[1].get<double>()},
                          {(*frame)[2].get<double>(), (*frame)[3].get<double>()}};
  }

  bool has_focus(const std::string& title) const {
    return gnome_.eval(fmt::format("global.display.focus_window?.get_title() === {}",
                                   json::write(title))) == json::Value(true);
  }

  test::GnomeWayland gnome_{{.second_monitor = true}};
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
  const auto frame = frame_of(title);
  ASSERT_TRUE(frame);
  ASSERT_TRUE(viewer.steps(click_at(centre(*frame))));
  ASSERT_TRUE(eventually([&] { return has_focus(title); })) << agent_->process().output();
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
  ASSERT_TRUE(viewer.steps(click_at(centre(*frame_of(title)))));
  ASSERT_TRUE(eventually([&] { return has_focus(title); }));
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
