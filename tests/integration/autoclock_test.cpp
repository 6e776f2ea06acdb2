// The organisation's clocking rules in the whole agent, against the test server.

#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/files.h"
#include "core/panic.h"
#include "core/time_format.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/notification_server.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

using test::eventually;

constexpr int64_t kMin = 60'000;

class AutoClocking : public testing::Test {
 protected:
  AutoClocking() {
    VEMLAR_CHECK(upload::store_device_credential(keychain, test::credential_of(device)));
    VEMLAR_CHECK(core::create_private_directory(dir));
  }
  ~AutoClocking() override { org.server.refuse_connections(); }

  // What the server says and what the last run left behind agree, so that it does not matter
  // which the agent heeds first.
  void organisation_says(const json::Value& attendance, std::string_view local_setting,
                         std::optional<int64_t> last_active_ms) {
    org.consent.update(device.id, [&](auto& state) {
      state.fields = {{"attendance", attendance}};
    });
    const std::string memory =
        fmt::format(R"({{"setting":{},"lastActiveMs":{},"told":true,"stillMs":null}})",
                    local_setting, last_active_ms ? std::to_string(*last_active_ms) : "null");
    VEMLAR_CHECK(core::write_file_atomically(dir / "autoclock.json", memory));
  }
  void clocked_in_since(int64_t since_ms) {
    session::persist::save(dir, {.since_ms = since_ms, .clocked_in = true});
  }
  bool clocked_in() const { return session::persist::load(dir).clocked_in; }

  // The punch the server received, once it has.
  std::optional<json::Value> punch(std::string_view type) {
    std::optional<json::Value> found;
    std::ignore = eventually([&] {
      for (const auto& record : org.intake.records()) {
        if (record.fields.value("type", "") == type) found = record.fields;
      }
      return found.has_value();
    });
    return found;
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  testserver::Device device = org.devices.enrol();
  const std::filesystem::path dir = test::agent_data_dir();
  const int64_t now_ms = core::system_clock().wall_ms();
};

TEST_F(AutoClocking, ThePersonsActivityClocksThemIn) {
  org.consent.update(device.id, [](auto& state) {
    state.fields = {{"attendance", {{"autoClock", true}, {"awayMins", 15}}}};
  });
  const test::NotificationServer notifications;
  const test::Screen screen;
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});

  int step = 0;
  ASSERT_TRUE(eventually([&] {
    screen.move_pointer({100.0 + (++step % 200), 300});
    return clocked_in();
  })) << agent.process().output();
  const auto clock_in = punch("activity.session.clocked_in");
  ASSERT_TRUE(clock_in) << agent.process().output();
  EXPECT_EQ(clock_in->value("auto", false), true);
  EXPECT_FALSE(clock_in->contains("afterShift"));
  ASSERT_TRUE(eventually([&] { return !notifications.received().empty(); }));
  EXPECT_EQ(notifications.received()[0].title, "Clocked in");
  EXPECT_THAT(notifications.received()[0].body, testing::StartsWith("Started automatically"));

  const auto view = agent.invoke("auto_clock_view");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->at("on"), true);
  EXPECT_EQ(view->at("awayMins"), 15);
  EXPECT_EQ(view->at("notice"), true);
  EXPECT_EQ(view->at("last").at("clockedIn"), true);
  EXPECT_TRUE(screen.shows("main"));
}

TEST_F(AutoClocking, AStartLongAfterTheLastActivityClocksOutAtIt) {
  organisation_says({{"autoClock", true}, {"awayMins", 60}},
                    R"({"on":true,"awayMins":60,"afterShift":null})", now_ms - 120 * kMin);
  clocked_in_since(now_ms - 180 * kMin);
  test::Agent agent({{"VEMLAR_API_URL", org.server.url()}});

  ASSERT_TRUE(eventually([&] { return !clocked_in(); })) << agent.output();
  const auto clock_out = punch("activity.session.clocked_out");
  ASSERT_TRUE(clock_out) << agent.output();
  EXPECT_EQ(clock_out->value("auto", false), true);
  EXPECT_EQ(clock_out->value("capturedAt", ""), core::format_rfc3339(now_ms - 120 * kMin).value());
}

TEST_F(AutoClocking, AfterTheShiftAnAbsenceClocksOutAndTheCardSaysSo) {
  const int64_t end_ms = now_ms - 30 * kMin;
  organisation_says(
      {{"afterShiftMins", 15}, {"shiftEnds", {end_ms}}},
      fmt::format(
          R"({{"on":false,"awayMins":60,"afterShift":{{"mins":15,"ends":[{},0,0,0,0,0]}}}})",
          end_ms),
      now_ms - 20 * kMin);
  clocked_in_since(now_ms - 9 * 60 * kMin);
  const test::Screen screen;
  screen.reserve_top_bar(30);
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});

  ASSERT_TRUE(eventually([&] { return !clocked_in(); })) << agent.process().output();
  const auto clock_out = punch("activity.session.clocked_out");
  ASSERT_TRUE(clock_out) << agent.process().output();
  EXPECT_EQ(clock_out->value("afterShift", false), true);
  EXPECT_EQ(clock_out->value("capturedAt", ""), core::format_rfc3339(now_ms - 20 * kMin).value());

  ASSERT_TRUE(eventually([&] { return screen.shows("after-shift"); }));
  const auto card = agent.invoke("after_shift_view");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->at("kind"), "told");
  EXPECT_EQ(card->at("atMs"), now_ms - 20 * kMin);
  // At the top right of what the bar leaves free, without the keyboard.
  std::optional<platform::Rect> rect;
  ASSERT_TRUE(eventually([&] {
    rect = screen.rect("after-shift");
    return rect && rect->position.y == 30 && rect->position.x + rect->size.width == 1280;
  })) << (rect ? fmt::format("{},{} {}x{}", rect->position.x, rect->position.y, rect->size.width,
                             rect->size.height)
               : "not shown");
  EXPECT_TRUE(screen.is_sticky("after-shift"));
  EXPECT_FALSE(screen.takes_focus("after-shift"));

  EXPECT_TRUE(agent.invoke("after_shift_answer", {{"answer", "out"}}));
  EXPECT_TRUE(eventually([&] { return !screen.shows("after-shift"); }));
}

TEST_F(AutoClocking, PastTheShiftAnActivePersonIsAskedAndStillIsKept) {
  const int64_t end_ms = now_ms - 30 * kMin;
  organisation_says(
      {{"afterShiftMins", 15}, {"shiftEnds", {end_ms, 0}}},
      fmt::format(
          R"({{"on":false,"awayMins":60,"afterShift":{{"mins":15,"ends":[{},0,0,0,0,0]}}}})",
          end_ms),
      std::nullopt);
  clocked_in_since(now_ms - 9 * 60 * kMin);
  const test::Screen screen;
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});

  ASSERT_TRUE(eventually([&] {
    screen.move_pointer({200, 200});
    return screen.shows("after-shift");
  })) << agent.process().output();
  const auto card = agent.invoke("after_shift_view");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->at("kind"), "ask");
  EXPECT_EQ(card->at("atMs"), end_ms);

  EXPECT_TRUE(agent.invoke("after_shift_answer", {{"answer", "still"}}));
  EXPECT_TRUE(eventually([&] { return !screen.shows("after-shift"); }));
  const auto memory =
      json::parse(core::read_file(dir / "autoclock.json").value_or("")).value_or(json::Value());
  EXPECT_EQ(memory.value("stillMs", json::Value()), end_ms);
  EXPECT_TRUE(clocked_in());
}

TEST_F(AutoClocking, OutOnTheAskCardIsThePersonsOwnClockOut) {
  const int64_t end_ms = now_ms - 30 * kMin;
  organisation_says(
      {{"afterShiftMins", 15}, {"shiftEnds", {end_ms}}},
      fmt::format(R"({{"on":false,"awayMins":60,"afterShift":{{"mins":15,"ends":[{},0,0,0,0,0]}}}})",
                  end_ms),
      std::nullopt);
  clocked_in_since(now_ms - 9 * 60 * kMin);
  const test::Screen screen;
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});

  ASSERT_TRUE(eventually([&] {
    screen.move_pointer({200, 200});
    return screen.shows("after-shift");
  })) << agent.process().output();
  EXPECT_TRUE(agent.invoke("after_shift_answer", {{"answer", "out"}}));
  EXPECT_FALSE(clocked_in());
  const auto clock_out = punch("activity.session.clocked_out");
  ASSERT_TRUE(clock_out) << agent.process().output();
  EXPECT_FALSE(clock_out->contains("auto"));
  EXPECT_TRUE(eventually([&] { return !screen.shows("after-shift"); }));
}

}  // namespace
}  // namespace vemlar
