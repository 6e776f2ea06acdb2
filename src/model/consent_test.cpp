#include "model/consent.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "core/manual_clock.h"
#include "model/app_lock.h"

namespace vemlar::consent {
namespace {

using enum ConsentScope;

TEST(ConsentGate, GrantsOnlyExactlyNamedScopesAndListsThemInOrder) {
  const auto gate =
      ConsentGate::from_scopes({"screen_label", "screenshots", "screenshots", "idle_activity_level",
                                "Window_title", "visited_url ", "", "keystrokes"});
  EXPECT_THAT(gate.granted_scopes(),
              testing::ElementsAre(IdleActivityLevel, Screenshots, ScreenLabel));
  EXPECT_TRUE(gate.allows(Screenshots));
  EXPECT_FALSE(gate.allows(WindowTitle));
  EXPECT_EQ(wire_name(UsbDevices), "usb_devices");
}

TEST(DeclaredCapabilities, NameTheWebFilterOnlyWhenItIsInstalled) {
  const std::string rest =
      "screenshot_blur,auto_clock,notice_read,usb_events,live_view,live_video,remote_control,"
      "live_fallback,screen_label,idle_periods,remote_clock_out,after_shift";
  EXPECT_EQ(fmt::to_string(fmt::join(declared_capabilities(true), ",")),
            "app_usage,visited_url,network_policy," + rest);
  EXPECT_EQ(fmt::to_string(fmt::join(declared_capabilities(false), ",")),
            "app_usage,visited_url," + rest);
}

TEST(ControlOffer, NeedsAllThreeMembersOfTheirTypes) {
  const std::string long_name = std::string(149, 'a') + "é";  // 150 characters.
  const struct {
    const char* name;
    std::optional<json::Value> wire;
    std::optional<ControlOffer> offer;
  } kCases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"complete",
       json::Value{{"organisation", "Acme"}, {"unattended", true}, {"recording", false}, {"x", 1}},
       ControlOffer{"Acme", true, false}},
      {"no recording", json::Value{{"organisation", "Acme"}, {"unattended", true}}, std::nullopt},
      {"unattended as 1",
       json::Value{{"organisation", "Acme"}, {"unattended", 1}, {"recording", false}},
       std::nullopt},
      {"organisation null",
       json::Value{{"organisation", nullptr}, {"unattended", true}, {"recording", true}},
       std::nullopt},
      {"not an object", json::Value::array({"Acme", true, true}), std::nullopt},
      {"long name",
       json::Value{{"organisation", long_name}, {"unattended", false}, {"recording", true}},
       ControlOffer{std::string(120, 'a'), false, true}},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(ControlOffer::from_wire(each.wire), each.offer);
  }
  EXPECT_EQ(json::write(ControlOffer{"Acme", true, false}),
            R"({"organisation":"Acme","unattended":true,"recording":false})");
}

}  // namespace
}  // namespace vemlar::consent

namespace vemlar::pipeline {
namespace {

TEST(EffectiveGate, IsTheGateOnlyInWorkingTimeWithTheAppLockDown) {
  constexpr int64_t kHours12 = 43'200'000;
  core::ManualClock clock;
  const int64_t now = clock.wall_ms();
  const SharedGate gate(consent::ConsentGate::from_scopes({"screenshots", "usb_devices"}));
  const struct {
    const char* name;
    session::SessionState session;
    bool app_lock;
    bool gets_gate;
  } kCases[] = {
      {"clocked in", {.since_ms = now - 1000, .clocked_in = true}, false, true},
      {"clocked out", {.since_ms = now - 1000}, false, false},
      {"on a break", {now - 1000, now - 500, true}, false, false},
      {"no clock-in time", {.clocked_in = true}, false, true},
      {"12 h less 1 ms", {.since_ms = now - kHours12 + 1, .clocked_in = true}, false, true},
      {"12 h", {.since_ms = now - kHours12, .clocked_in = true}, false, false},
      {"clock set back", {.since_ms = now + 3'600'000, .clocked_in = true}, false, true},
      {"app lock up", {.since_ms = now - 1000, .clocked_in = true}, true, false},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    applock::UP = each.app_lock;
    const session::SharedSession session(each.session);
    EXPECT_EQ(effective_gate(gate, session, clock),
              each.gets_gate ? read_gate(gate) : consent::ConsentGate{});
  }
  applock::UP = false;
}

}  // namespace
}  // namespace vemlar::pipeline
