#include "pipeline/idle.h"

#include <gtest/gtest.h>

namespace vemlar::idle {
namespace {

std::optional<IdleSetting> read(std::string_view text) {
  return IdleSetting::from_wire(json::parse(text).value());
}

TEST(IdleSettingFromWire, NeedsMinutesWithinThreeToSixty) {
  EXPECT_EQ(IdleSetting::from_wire(std::nullopt), std::nullopt);
  const struct {
    const char* wire;
    std::optional<uint32_t> after_mins;
  } kCases[] = {
      {R"({"afterMins":3})", 3},
      {R"({"afterMins":60})", 60},
      {R"({"afterMins":2})", {}},
      {R"({"afterMins":61})", {}},
      {R"({"afterMins":5.0})", {}},
      {R"({"afterMins":-5})", {}},
      {R"({"afterMins":"5"})", {}},
      {R"({"afterMins":4294967301})", {}},
      {R"({})", {}},
      {R"([5])", {}},
      {"null", {}},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.wire);
    const auto setting = read(each.wire);
    EXPECT_EQ(setting ? std::optional(setting->after_mins) : std::nullopt, each.after_mins);
  }
}

TEST(IdleSettingFromWire, OtherMembersFallBackToTheirDefaults) {
  EXPECT_EQ(read(R"({"afterMins":5,"revision":1.5,"askOnReturn":1,"meetingNotIdle":"yes",)"
                 R"("meetingApps":"zoom"})"),
            IdleSetting{.after_mins = 5});
  EXPECT_EQ(read(R"({"afterMins":5,"revision":4294967296})")->revision, 0u);
  EXPECT_EQ(read(R"({"afterMins":5,"revision":9,"askOnReturn":true,"meetingNotIdle":true,)"
                 R"("meetingApps":["zoom",1,null,"teams"]})"),
            (IdleSetting{.meeting_apps = {"zoom", "teams"},
                         .after_mins = 5,
                         .revision = 9,
                         .ask_on_return = true,
                         .meeting_not_idle = true}));

  json::Value many = {{"afterMins", 5}, {"meetingApps", json::Value::array()}};
  for (int i = 0; i < 150; ++i) {
    many["meetingApps"].push_back(i);  // Numbers are not counted.
    many["meetingApps"].push_back("app" + std::to_string(i));
  }
  const auto setting = IdleSetting::from_wire(many);
  ASSERT_TRUE(setting.has_value());
  const auto& kept = setting->meeting_apps;
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.back(), "app99");
}

}  // namespace
}  // namespace vemlar::idle
