#include "commands/day.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "model/consent.h"
#include "model/link.h"
#include "model/update.h"
#include "queue/test_queue.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::commands {
namespace {

using namespace std::chrono_literals;
using testing::IsEmpty;

class Day : public testing::Test, public test::TestApplication {
 protected:
  Day() {
    register_commands(app.commands);
    app.manage(link);
    app.manage(queue.handle());
    app.manage(update);
    app.manage(gate);
    update::LAST_CHECK_MS = 0;
    EXPECT_TRUE(upload::store_device_credential(keychain, credential));
    org.consent.update(device.id, [](auto& state) {
      state.fields = {{"minAgentVersion", "0.12.0"}};
    });
  }

  // How often the server was asked for the consent answer.
  size_t asked() { return org.consent.queries(device.id).size(); }

  std::string call(std::string command) {
    const auto reply = invoke(std::move(command));
    return reply ? json::write(*reply) : "refused: " + reply.error();
  }

  testserver::Organisation org{clock};
  test::ScopedEnv base{"VEMLAR_API_URL", org.server.url()};
  testserver::Device device = org.devices.enrol();
  upload::DeviceCredential credential = test::credential_of(device);
  test::TestQueue queue{clock};
  link::SharedLink link;
  update::SharedUpdate update;
  pipeline::SharedGate gate{consent::ConsentGate::from_scopes({"screenshots"})};
};

TEST_F(Day, TheDayIsTheServersOrNothing) {
  EXPECT_EQ(call("my_day"), "null");
  org.day.set(device.id,
              json::parse(R"({"workedSeconds":60,"idleSeconds":null,"page":"p"})").value());
  EXPECT_EQ(call("my_day"), json::write(json::parse(R"({"workedSeconds":60,"idleSeconds":null,
      "offlineApprovedSeconds":0,"offlinePendingSeconds":0,"page":"p"})")
                                            .value()));
  for (const uint16_t status : {500, 401}) {
    org.server.script("/v1/day", testserver::refusal(status, ""), 2);
    EXPECT_EQ(call("my_day"), "null") << status;
  }
  org.server.script("/v1/day", {.body = R"({"workedSeconds":"long"})"});
  EXPECT_EQ(call("my_day"), "null");

  ASSERT_TRUE(upload::forget_device_credential(keychain));
  org.server.forget_requests();
  EXPECT_EQ(call("my_day"), "null");
  EXPECT_THAT(org.server.requests(), IsEmpty());
}

TEST_F(Day, TheLinkCountsWhatWaitsAndAQueueThatCannotSayCountsNothing) {
  link::reached(link, 42);
  ASSERT_TRUE(app.async.block_on(queue->enqueue(queue::ItemKind::AppUsage, "{}")));
  EXPECT_EQ(call("link_status"), R"({"lastOkMs":42,"offlineDays":7,"paused":false,"waiting":1})");
  ASSERT_TRUE(app.async.block_on(queue->shutdown()));
  link::paused(link);
  EXPECT_EQ(call("link_status"), R"({"lastOkMs":42,"offlineDays":7,"paused":true,"waiting":0})");

  test::TestApplication dormant;
  register_commands(dormant.app.commands);
  EXPECT_EQ(dormant.invoke("link_status").error(),
            "link_status cannot run while Vemlar is not recording");
}

TEST_F(Day, AnUpdateCheckAsksTheServerAtMostOnceAMinute) {
  const struct {
    core::Millis after;
    size_t asked;
  } kSteps[] = {{0s, 1}, {30s, 1}, {31s, 2}, {59s, 2}, {-120s, 3}};
  for (const auto& step : kSteps) {
    clock.set_wall_ms(clock.wall_ms() + step.after.count());
    const json::Value answer = json::parse(call("check_update_now")).value();
    EXPECT_EQ(answer.at("required"), true);
    EXPECT_EQ(asked(), step.asked) << step.after.count();
  }
  // An agent that must be updated records nothing meanwhile.
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
  EXPECT_TRUE(update.get().required);
}

TEST_F(Day, AnUpdateCheckThatFailsSaysSoAndIsNotRepeatedAtOnce) {
  org.server.script("/v1/devices/consent", testserver::refusal(503, ""));
  EXPECT_EQ(call("check_update_now"),
            "refused: Could not reach the server. Check your connection and try again.");
  EXPECT_EQ(call("check_update_now"), json::write(json::parse(update.get().body()).value()));
  EXPECT_EQ(org.server.requests("/v1/devices/consent").size(), 1u);

  clock.set_wall_ms(clock.wall_ms() + 60'000);
  ASSERT_TRUE(upload::forget_device_credential(keychain));
  EXPECT_EQ(call("check_update_now"), json::write(json::parse(update.get().body()).value()));
  EXPECT_EQ(org.server.requests("/v1/devices/consent").size(), 1u);
  EXPECT_FALSE(gate.get().granted.empty());
}

}  // namespace
}  // namespace vemlar::commands
