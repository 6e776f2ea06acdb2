// Idle stretches in the whole agent: one kept by the previous run, and one that the X idle time and
// a locked screen make now, reach the test server as idle records; and on GNOME's Wayland desktop,
// where the compositor alone sees input and GNOME's shell locks the screen.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/files.h"
#include "integration/agent.h"
#include "integration/desktops.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/bus_service.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;

std::vector<json::Value> of_type(const testserver::Organisation& org, std::string_view type) {
  std::vector<json::Value> found;
  for (auto& record : org.intake.records()) {
    if (record.fields.value("type", "") == type) found.push_back(std::move(record.fields));
  }
  return found;
}

std::string all_records(const testserver::Organisation& org) {
  std::string all;
  for (const auto& record : org.intake.records()) all += record.fields.dump() + "\n";
  return all;
}

// The desktop's screen saver, which the agent asks whether the screen is locked.
class ScreenSaver {
 public:
  ScreenSaver()
      : service_("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                 "<method name='GetActive'><arg type='b' direction='out'/></method>",
                 [this](std::string_view, GVariant*) {
                   return g_variant_new("(b)", static_cast<gboolean>(active_.load()));
                 }) {}

  void set_active(bool active) { active_ = active; }

 private:
  std::atomic<bool> active_ = false;
  test::BusService service_;
};

TEST(AgentIdle, KeptAndLockedStretchesReachTheServer) {
  const int64_t now = core::system_clock().wall_ms();
  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  ASSERT_TRUE(upload::store_device_credential(keychain, credential));
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  org.consent.set(credential.device_id,
                  {.granted = {"idle_activity_level", "active_app_name"},
                   .fields = {{"ingestTypes", {"activity.idle.period", "activity.idle.cut"}},
                              {"idle", {{"afterMins", 3}, {"askOnReturn", true}}}}});
  // The previous run was away from 10 minutes ago, with the editor in front for 2 of them.
  const std::filesystem::path kept = test::agent_data_dir() / "idle.json";
  test::put_file(kept, fmt::format(R"({{"startMs":{},"lastTickMs":{},"locked":false,"cuts":[)"
                                   R"({{"bucketStartMs":{},"atMs":{},"appName":"Editor",)"
                                   R"("appId":"org.editor","ms":120000}}]}})",
                                   now - 600'000, now - 60'000, now - 600'000, now - 600'000));
  ScreenSaver saver;
  const test::Screen screen;

  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});
  // Restored once the organisation's idle setting has come, clocked in or not.
  ASSERT_TRUE(eventually([&] { return !of_type(org, "activity.idle.period").empty(); }))
      << all_records(org) << agent.process().output();
  const auto restored = of_type(org, "activity.idle.period")[0];
  EXPECT_EQ(restored["seconds"], 540) << restored.dump();
  const auto cuts = of_type(org, "activity.idle.cut");
  ASSERT_EQ(cuts.size(), 1u) << all_records(org);
  EXPECT_EQ(cuts[0]["appName"], "Editor");
  EXPECT_EQ(cuts[0]["appId"], "org.editor");
  EXPECT_EQ(cuts[0]["seconds"], 120);

  // The screen locks at once and nobody touches the computer: a minute is enough.
  saver.set_active(true);
  const int64_t clocked_in = core::system_clock().wall_ms();
  ASSERT_TRUE(agent.invoke("clock_in")) << agent.process().output();
  std::optional<json::Value> saved;
  ASSERT_TRUE(eventually([&] {
    const auto text = core::read_file(kept);
    if (!text) return false;
    saved = json::parse(*text).value();
    return saved->at("startMs").get<int64_t>() >= clocked_in;
  })) << agent.process().output();
  EXPECT_EQ(saved->at("locked"), true) << saved->dump();
  struct stat info {};
  ASSERT_EQ(stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const int64_t start = saved->at("startMs").get<int64_t>();
  std::this_thread::sleep_until(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(start + 65'000)));
  saver.set_active(false);
  screen.move_pointer({300, 300});  // Back.
  ASSERT_TRUE(eventually([&] { return of_type(org, "activity.idle.period").size() == 2; }))
      << all_records(org) << agent.process().output();
  const int64_t seconds = of_type(org, "activity.idle.period")[1]["seconds"].get<int64_t>();
  EXPECT_GE(seconds, 60);
  EXPECT_LE(seconds, 120);
  // The closed stretch leaves the file; a new one may begin there once the pointer rests.
  EXPECT_TRUE(eventually([&] {
    const auto text = core::read_file(kept);
    if (!text) return !std::filesystem::exists(kept);
    const auto now_kept = json::parse(*text);
    return now_kept && now_kept->at("startMs").get<int64_t>() > start;
  }));
  ASSERT_TRUE(agent.invoke("clock_out")) << agent.process().output();
}

// On GNOME's Wayland desktop, enrolled, clocked in and consenting to idle stretches of `after_mins`
// minutes or more.
class AgentIdleOnWayland {
 protected:
  explicit AgentIdleOnWayland(test::WaylandOptions options) : gnome_(options) {}

  // False when the test cannot run here; the test skips then.
  bool start(int after_mins) {
    if (!gnome_.started() && gnome_.impossible_here()) return false;
    EXPECT_TRUE(gnome_.started()) << gnome_.output();
    hands_.emplace();
    EXPECT_TRUE(hands_->started());
    // The keyring of the session's own bus.
    platform::SecretServiceKeychain keychain;
    const upload::DeviceCredential credential = test::credential_of(org_.devices.enrol());
    EXPECT_TRUE(upload::store_device_credential(keychain, credential));
    org_.consent.set(credential.device_id,
                     {.granted = {"idle_activity_level", "active_app_name"},
                      .fields = {{"ingestTypes", {"activity.idle.period", "activity.idle.cut"}},
                                 {"idle", {{"afterMins", after_mins}, {"askOnReturn", false}}}}});
    agent_.emplace(test::Process::Environment{{"VEMLAR_API_URL", org_.server.url()}});
    // The person is at the computer when the day begins.
    EXPECT_TRUE(hands_->move_pointer_by(5, 5));
    clocked_in_ms_ = core::system_clock().wall_ms();
    EXPECT_TRUE(agent_->invoke("clock_in")) << agent_->process().output();
    return true;
  }

  // The stretch that the agent has written down, once it has begun after `after_ms`.
  std::optional<json::Value> kept_stretch(int64_t after_ms) {
    std::optional<json::Value> saved;
    const bool kept = eventually([&] {
      const auto text = core::read_file(test::agent_data_dir() / "idle.json");
      if (!text) return false;
      saved = json::parse(*text).value();
      return saved->at("startMs").get<int64_t>() >= after_ms;
    });
    if (!kept) ADD_FAILURE() << "kept: " << (saved ? saved->dump() : "nothing");
    return kept ? saved : std::nullopt;
  }

  std::string start_line() {
    std::string log;
    std::ignore = eventually([&] {
      log = core::read_file(test::agent_data_dir() / "diagnostics.log").value_or("");
      return log.find("exe=") != std::string::npos;
    });
    return log;
  }

  static void sleep_until_ms(int64_t at_ms) {
    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(at_ms)));
  }

  test::GnomeWayland gnome_;
  std::optional<test::CompositorInput> hands_;
  testserver::Organisation org_;
  std::optional<test::DrivenAgent> agent_;
  int64_t clocked_in_ms_ = 0;
};

class AgentIdleOnGnomeWayland : public AgentIdleOnWayland, public testing::Test {
 protected:
  AgentIdleOnGnomeWayland() : AgentIdleOnWayland({}) {}
};

TEST_F(AgentIdleOnGnomeWayland, AStretchEndsAtInputThroughTheCompositorAndNotAtXTestInput) {
  if (!start(3)) GTEST_SKIP() << gnome_.output();
  // Without GDM the shell has no lock screen, and nothing tells of one.
  EXPECT_THAT(start_line(), testing::HasSubstr("  desktop[gnome-wayland idle=mutter lock=none]  "));
  const auto kept = kept_stretch(clocked_in_ms_ - 10'000);
  ASSERT_TRUE(kept) << agent_->process().output();
  const int64_t start = kept->at("startMs").get<int64_t>();

  // Past the threshold, a hand on the X server's pointer alone: the compositor sees no input.
  sleep_until_ms(start + 185'000);
  const test::Screen screen(test::Screen::WindowManager::TheTests);
  screen.move_pointer({300, 300});
  const int64_t xtest_ms = core::system_clock().wall_ms();
  // Two of the agent's ticks later, in GNOME's count too.
  ASSERT_TRUE(eventually([&] {
    const auto idle = gnome_.idle_time();
    return idle && core::system_clock().wall_ms() - idle->count() < xtest_ms - 180'000 &&
           core::system_clock().wall_ms() > xtest_ms + 12'000;
  }));
  EXPECT_TRUE(of_type(org_, "activity.idle.period").empty()) << all_records(org_);

  ASSERT_TRUE(hands_->move_pointer_by(-5, -5));
  const int64_t back_ms = core::system_clock().wall_ms();
  ASSERT_TRUE(eventually([&] { return !of_type(org_, "activity.idle.period").empty(); }))
      << all_records(org_) << agent_->process().output();
  const auto periods = of_type(org_, "activity.idle.period");
  ASSERT_EQ(periods.size(), 1U) << all_records(org_);
  // It ended at the compositor's input, not at XTest's.
  const int64_t seconds = periods[0]["seconds"].get<int64_t>();
  EXPECT_GE(seconds, (back_ms - start) / 1000 - 6) << periods[0].dump();
  EXPECT_LE(seconds, (back_ms - start) / 1000 + 1) << periods[0].dump();
  ASSERT_TRUE(agent_->invoke("clock_out")) << agent_->process().output();
}

// The shell sets logind's hint when it locks; where the hint stays unset, GNOME's screen saver
// tells the agent instead.
class AgentIdleOnGnomeWaylandLocked : public AgentIdleOnWayland,
                                      public testing::TestWithParam<bool> {
 protected:
  AgentIdleOnGnomeWaylandLocked()
      : AgentIdleOnWayland({.lock_screen = true, .logind_ignores_lock = GetParam()}) {}
};
INSTANTIATE_TEST_SUITE_P(Logind, AgentIdleOnGnomeWaylandLocked, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IgnoresTheHint" : "Hints"; });

TEST_P(AgentIdleOnGnomeWaylandLocked, ALockCountsAfterAMinute) {
  if (!start(3)) GTEST_SKIP() << gnome_.output();
  EXPECT_THAT(
      start_line(),
      testing::HasSubstr("  desktop[gnome-wayland idle=mutter lock=logind+gnome-screensaver]  "));
  ASSERT_TRUE(gnome_.lock_screen());
  const auto kept = kept_stretch(clocked_in_ms_);
  ASSERT_TRUE(kept) << agent_->process().output();
  EXPECT_EQ(kept->at("locked"), true) << kept->dump();

  const int64_t start = kept->at("startMs").get<int64_t>();
  sleep_until_ms(start + 65'000);
  // Back: the lock screen wakes, and the stretch ends there.
  ASSERT_TRUE(hands_->move_pointer_by(-5, -5));
  ASSERT_TRUE(eventually([&] { return !of_type(org_, "activity.idle.period").empty(); }))
      << all_records(org_) << agent_->process().output();
  const int64_t seconds = of_type(org_, "activity.idle.period")[0]["seconds"].get<int64_t>();
  EXPECT_GE(seconds, 60);
  EXPECT_LE(seconds, 120);
  ASSERT_TRUE(agent_->invoke("clock_out")) << agent_->process().output();
}

}  // namespace
}  // namespace vemlar
