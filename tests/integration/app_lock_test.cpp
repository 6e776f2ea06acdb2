#include <gmock/gmock.h>

#include <algorithm>

#include "core/files.h"
#include "core/panic.h"
#include "core/text.h"
#include "integration/agent.h"
#include "integration/desktops.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/process.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

using testing::ElementsAre;

constexpr std::string_view kLocked = R"({"apiVersion":"v1","event":"locked","reason":"idle"})";

// An enrolled computer, clocked in an hour ago, whose agent is running.
class LockedOut : public test::OnDesk, public testing::Test {
 protected:
  explicit LockedOut(test::Desk desk = test::Desk::X11) : OnDesk(desk) {
    VEMLAR_CHECK(upload::store_device_credential(keychain, credential));
    VEMLAR_CHECK(core::create_private_directory(test::agent_data_dir()));
    session::persist::save(test::agent_data_dir(),
                           {.since_ms = core::system_clock().wall_ms() - 3'600'000,
                            .clocked_in = true});
  }

  json::Value windows() {
    return agent.invoke("test_windows", {{"label", "app-lock-"}}).value_or("failed");
  }

  json::Value geometry(std::string_view label) {
    return agent.invoke("test_window_geometry", {{"label", label}}).value_or("failed");
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  testserver::Device device = org.devices.enrol();
  upload::DeviceCredential credential = test::credential_of(device);
  test::DrivenAgent agent{{{"VEMLAR_API_URL", org.server.url()}}};
};

class LockedOutOnEachDesk : public LockedOut, public testing::WithParamInterface<test::Desk> {
 protected:
  LockedOutOnEachDesk() : LockedOut(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Desks, LockedOutOnEachDesk,
                         testing::Values(test::Desk::X11, test::Desk::GnomeWaylandTwoMonitors),
                         [](const auto& info) { return std::string(test::name(info.param)); });

// Xvfb has one output, and GDK lists no monitor without one, so there the rebuild for a second
// monitor is shown with the fake shell. GNOME's top bar keeps windows out of its room unless they
// are full screen. The keeper puts a moved window back.
TEST_P(LockedOutOnEachDesk, TheLockWindowsCoverEachMonitorAndTheServerJudgesTheCode) {
  if (const auto reason = impossible()) GTEST_SKIP() << *reason;
  using Cover = std::pair<std::string, json::Value>;
  const std::vector<Cover> covers =
      gnome_ ? std::vector<Cover>{{"app-lock-1-0", {0, 0, 1920, 1080}},
                                  {"app-lock-1-1", {1920, 0, 1280, 1024}}}
             : std::vector<Cover>{{"app-lock-1-0", {0, 0, 1280, 800}}};
  json::Value labels = json::Value::array();
  for (const auto& [label, bounds] : covers) labels.push_back(label);

  ASSERT_EQ(agent.invoke("test_app_lock", {{"by", "Ada"}}), json::Value(true))
      << agent.process().output();
  ASSERT_TRUE(test::eventually([&] { return windows() == labels; })) << windows();
  // The first monitor's has the keyboard.
  for (const auto& [label, bounds] : covers) {
    ASSERT_TRUE(test::eventually([&] {
      return geometry(label) == json::Value{{"visible", true},
                                            {"focused", label == "app-lock-1-0"},
                                            {"bounds", bounds}};
    })) << geometry(label);
  }
  if (gnome_) {
    // Through Xwayland, above everything as the shell sees it, its top bar too.
    const auto seen = gnome_->eval(
        "global.display.list_all_windows().filter((w) => w.get_title() === "
        "'Vemlar — this computer is locked').map((w) => [w.get_client_type(), w.is_above()])");
    EXPECT_EQ(seen.value_or(seen.error()), json::Value({{1, true}, {1, true}}));
    EXPECT_EQ(gnome_->eval("Main.layoutManager.panelBox.visible"), json::Value(false));
  }
  ASSERT_TRUE(test::eventually([&] { return org.app_lock.events().size() == 1; }));
  EXPECT_EQ(org.app_lock.events()[0], kLocked);

  // GNOME's shell does not move a full-screen window at all, so nothing comes to wait for there.
  std::vector<std::string> move_them = {"xdotool",    "search", "--name", "this computer is locked",
                                        "windowmove", "--sync", "%@",     "200",
                                        "100"};
  if (gnome_) std::erase(move_them, "--sync");
  test::Process move(move_them);
  ASSERT_EQ(move.wait(), 0) << move.output();
  ASSERT_TRUE(test::eventually([&] {
    return std::ranges::all_of(covers, [&](const Cover& cover) {
      return geometry(cover.first)["bounds"] == cover.second;
    });
  })) << geometry("app-lock-1-0");

  // Each lock window's page may try a code; the server judges it.
  EXPECT_EQ(agent.invoke("lock_unlock_code", {{"code", "111111"}}, "app-lock-1-0"),
            json::Value("wrong"));
  EXPECT_EQ(agent.invoke("lock_unlock_code", {{"code", "012345"}}, "main").error(),
            "Not from the lock screen.");
  agent.start(R"(invoke("lock_unlock_code", { code: " 012345 " }))", "app-lock-1-0");
  ASSERT_TRUE(test::eventually([&] { return windows() == json::Value::array(); })) << windows();
  EXPECT_THAT(org.app_lock.events(),
              ElementsAre(kLocked, R"({"apiVersion":"v1","code":"111111","event":"code"})",
                          R"({"apiVersion":"v1","code":"012345","event":"code"})"));
}

TEST_F(LockedOut, TheLockScreenClocksThePersonOut) {
  ASSERT_EQ(agent.invoke("test_app_lock"), json::Value(true)) << agent.process().output();
  ASSERT_TRUE(test::eventually([&] { return windows() == json::Value{"app-lock-1-0"}; }));
  EXPECT_EQ(agent.invoke("lock_clock_out", json::Value::object(), "main").error(),
            "Not from the lock screen.");
  // The answer goes to a window that is gone by then.
  agent.start(R"(invoke("lock_clock_out"))", "app-lock-1-0");
  ASSERT_TRUE(test::eventually([&] { return windows() == json::Value::array(); })) << windows();
  EXPECT_FALSE(session::persist::load(test::agent_data_dir()).clocked_in);
  // The clock-out is told to the server. The lock's own event is no longer true and goes only
  // if the keeper sent it before the click, which a busy machine may well have done.
  const std::string told_out = R"({"apiVersion":"v1","event":"clocked_out"})";
  ASSERT_TRUE(test::eventually([&] {
    return std::ranges::count(org.app_lock.events(), told_out) == 1;
  })) << testing::PrintToString(org.app_lock.events());
  EXPECT_THAT(org.app_lock.events(),
              testing::AnyOf(ElementsAre(told_out), ElementsAre(kLocked, told_out)));
  const auto is_clock_out = [](const testserver::Intake::Record& record) {
    return record.fields.value("type", "") == "activity.session.clocked_out";
  };
  ASSERT_TRUE(test::eventually([&] {
    return std::ranges::any_of(org.intake.records(), is_clock_out);
  })) << agent.process().output();
  EXPECT_TRUE(is_clock_out(org.intake.records().back()));
}

TEST_F(LockedOut, TheServersUnlockAndASignOutTakeItDown) {
  ASSERT_EQ(agent.invoke("test_app_lock"), json::Value(true)) << agent.process().output();
  ASSERT_TRUE(test::eventually([&] { return windows() == json::Value{"app-lock-1-0"}; }));
  org.reminders.queue(device.id, {{"commands", {{{"id", "u-1"}, {"kind", "app_unlock"}, {"ageSecs", 0}}}}});
  ASSERT_TRUE(test::eventually([&] { return org.link.open() == 1; })) << agent.process().output();
  org.link.push("poll");
  ASSERT_TRUE(test::eventually([&] { return windows() == json::Value::array(); })) << windows();
  org.link.push("poll");
  ASSERT_TRUE(test::eventually([&] {
    return org.reminders.done(device.id).back() == "u-1.unlocked";
  })) << agent.process().output();

  ASSERT_EQ(agent.invoke("test_app_lock"), json::Value(true));
  ASSERT_TRUE(test::eventually([&] { return windows() == json::Value{"app-lock-2-0"}; }));
  const auto signed_out = agent.invoke("sign_out", {{"discard", true}});
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_EQ(windows(), json::Value::array());
}

}  // namespace
}  // namespace vemlar
