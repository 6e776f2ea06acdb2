// Idle stretches in the whole agent: one kept by the previous run, and one that the X idle time and
// a locked screen make now, reach the test server as idle records.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/files.h"
#include "integration/agent.h"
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

}  // namespace
}  // namespace vemlar
