#include <gmock/gmock.h>

#include <algorithm>

#include "core/files.h"
#include "core/panic.h"
#include "core/text.h"
#include "integration/agent.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/process.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

using testing::ElementsAre;

constexpr std::string_view kLocked = R"({"apiVersion":"v1","event":"locked","reason":"idle"})";

// An enrolled computer, clocked in an hour ago, whose agent is running.
class LockedOut : public testing::Test {
 protected:
  LockedOut() {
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

// Xvfb has one output, and GDK lists no monitor without one, so the rebuild for a second monitor is
// shown with the fake shell; here the keeper puts a moved window back.
TEST_F(LockedOut, TheLockWindowCoversTheMonitorAndTheServerJudgesTheCode) {
  ASSERT_EQ(agent.invoke("test_app_lock", {{"by", "Ada"}}), json::Value(true)) << agent.process().output();
  ASSERT_TRUE(test::eventually([&] { return windows() == json::Value{"app-lock-1-0"}; }))
      << windows();
  ASSERT_TRUE(test::eventually([&] {
    return geometry("app-lock-1-0") ==
           json::Value{{"visible", true}, {"focused", true}, {"bounds", {0, 0, 1280, 800}}};
  })) << geometry("app-lock-1-0");
  ASSERT_TRUE(test::eventually([&] { return org.app_lock.events().size() == 1; }));
  EXPECT_EQ(org.app_lock.events()[0], kLocked);

  test::Process move({"xdotool", "search", "--name", "this computer is locked", "windowmove",
                      "--sync", "%@", "200", "100"});
  ASSERT_EQ(move.wait(), 0) << move.output();
  ASSERT_TRUE(test::eventually([&] {
    return geometry("app-lock-1-0")["bounds"] == json::Value{0, 0, 1280, 800};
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
