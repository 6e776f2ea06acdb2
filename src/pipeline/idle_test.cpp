#include "pipeline/idle.h"

#include <gtest/gtest.h>

#include <chrono>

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

constexpr int64_t kTick = 5000;
constexpr int64_t kT0 = 1'700'000'100'000;  // The person's last input in most cases.

// Feeds a tracker the ticks of a person who last touched the computer at `last_input`.
struct Desk {
  IdleTracker tracker;
  int64_t last_input = kT0;
  std::optional<int64_t> since_ms;
  std::optional<std::string> app;
  std::optional<std::string> url;
  bool locked = false;

  std::optional<Stretch> at(int64_t now, bool capturing = true,
                            std::optional<int64_t> auto_out = std::nullopt) {
    Tick tick{.since_ms = since_ms,
              .last_auto_out_ms = auto_out,
              .app_name = app,
              .bundle_id = app ? std::optional<std::string>("id." + *app) : std::nullopt,
              .url = url,
              .idle = std::chrono::milliseconds(now - last_input),
              .now_ms = now,
              .bucket = now / 300'000,
              .credit_ms = app ? kTick : 0,
              .capturing = capturing,
              .locked = locked};
    return tracker.feed(tick, kTick);
  }

  // Every tick from `from` up to `to`; the stretches that they close.
  std::vector<Stretch> run(int64_t from, int64_t to) {
    std::vector<Stretch> closed;
    for (int64_t now = from; now <= to; now += kTick) {
      if (auto stretch = at(now)) closed.push_back(std::move(*stretch));
    }
    return closed;
  }
};

TEST(IdleTracker, KeepsAStretchThatReachedTheThreshold) {
  struct Case {
    int64_t length_ms;
    bool locked;
    bool kept;
  };
  for (const Case each : {Case{179'000, false, false}, Case{180'000, false, true},
                          Case{59'999, true, false}, Case{60'000, true, true}}) {
    SCOPED_TRACE(each.length_ms);
    Desk desk;
    desk.locked = each.locked;
    EXPECT_TRUE(desk.run(kT0 + kTick, kT0 + each.length_ms).empty());
    ASSERT_TRUE(desk.tracker.open());
    EXPECT_EQ(desk.tracker.open()->start_ms, kT0);
    desk.last_input = kT0 + each.length_ms;  // Back, and seen at the next tick.
    const auto closed = desk.at(kT0 + each.length_ms + 1000);
    EXPECT_EQ(closed.has_value(), each.kept);
    if (closed) {
      EXPECT_EQ(closed->end_ms - closed->start_ms, each.length_ms);
      EXPECT_EQ(closed->locked, each.locked);
    }
    EXPECT_FALSE(desk.tracker.open());
  }
}

TEST(IdleTracker, OnlyALockSoonAfterTheLastInputMarksTheStretch) {
  struct Case {
    int64_t lock_after_ms;
    bool marked;
  };
  for (const Case each : {Case{10'000, true}, Case{15'000, true}, Case{20'000, false}}) {
    SCOPED_TRACE(each.lock_after_ms);
    Desk desk;
    desk.run(kT0 + kTick, kT0 + each.lock_after_ms - kTick);
    desk.locked = true;
    desk.run(kT0 + each.lock_after_ms, kT0 + 90'000);
    EXPECT_EQ(desk.tracker.open()->locked, each.marked);
    desk.last_input = kT0 + 90'000;
    // 90 s is enough only for a locked stretch.
    EXPECT_EQ(desk.at(kT0 + 91'000).has_value(), each.marked);
  }
}

TEST(IdleTracker, InputBetweenTicksEndsTheStretchAndStartsTheNext) {
  Desk desk;
  desk.run(kT0 + kTick, kT0 + 200'000);
  desk.last_input = kT0 + 201'000;  // A touch, then nothing again for more than a tick.
  const auto closed = desk.at(kT0 + 210'000);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->start_ms, kT0);
  EXPECT_EQ(closed->end_ms, kT0 + 201'000);
  EXPECT_EQ(desk.tracker.open()->start_ms, kT0 + 201'000);
}

TEST(IdleTracker, NeverStartsBeforeTheClockInOrTheLastMeetingTick) {
  Desk desk;
  desk.since_ms = kT0 + 30'000;
  desk.run(kT0 + 35'000, kT0 + 35'000);
  EXPECT_EQ(desk.tracker.open()->start_ms, kT0 + 30'000);

  Desk meeting;
  Tick in_call{.app_name = "Zoom",
               .idle = std::chrono::minutes(5),
               .now_ms = kT0 + 60'000,
               .capturing = true,
               .meeting = true};
  EXPECT_FALSE(meeting.tracker.feed(in_call, kTick));
  EXPECT_FALSE(meeting.tracker.open());  // A call in front is not idle.
  meeting.app = "Editor";
  meeting.at(kT0 + 65'000);
  EXPECT_EQ(meeting.tracker.open()->start_ms, kT0 + 60'000);
}

TEST(IdleTracker, CapsAStretchAtTwelveHoursUntilThePersonIsBack) {
  Desk desk;
  const auto closed = desk.run(kT0 + kTick, kT0 + kLongestStretchMs + 60'000);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].start_ms, kT0);
  EXPECT_EQ(closed[0].end_ms, kT0 + kLongestStretchMs);
  EXPECT_FALSE(desk.tracker.open());

  const int64_t back = kT0 + kLongestStretchMs + 120'000;
  desk.last_input = back;
  EXPECT_FALSE(desk.at(back + 1000));
  EXPECT_FALSE(desk.tracker.open());
  EXPECT_TRUE(desk.run(back + kTick, back + 4 * kTick).empty());
  EXPECT_EQ(desk.tracker.open()->start_ms, back);  // Away again after being back.

  // A stretch restored after a long stop also ends at 12 h.
  IdleTracker restored;
  const auto recovered =
      restored.recover(Open{.start_ms = kT0, .last_tick_ms = kT0 + 2 * kLongestStretchMs});
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->end_ms, kT0 + kLongestStretchMs);
  EXPECT_FALSE(restored.open());
}

TEST(IdleTracker, EndsAtAnAutomaticClockOutThatItHearsOfLate) {
  struct Case {
    std::optional<int64_t> auto_out;
    int64_t end;
  };
  const int64_t nine = kT0 + 600'000;
  for (const Case each : {Case{nine, nine}, Case{std::nullopt, nine + 4000},
                          Case{nine + 9000, nine + 4000},      // Not after now.
                          Case{kT0 - 60'001, nine + 4000}}) {  // Before the stretch.
    Desk desk;
    desk.run(kT0 + kTick, nine - 1000);
    const auto closed = desk.at(nine + 4000, false, each.auto_out);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->end_ms, each.end);
  }
}

TEST(IdleTracker, CountsEachApplicationPerBucketAndAddress) {
  Desk desk;
  desk.last_input = 899'940'000;  // A bucket starts 60 s later.
  desk.app = "Browser";
  desk.url = "https://a.test/";
  desk.run(desk.last_input + kTick, desk.last_input + 30'000);
  desk.url = "https://b.test/";
  desk.run(desk.last_input + 35'000, desk.last_input + 70'000);
  const auto& cuts = desk.tracker.open()->cuts;
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(cuts[0],
            (Cut{"Browser", "id.Browser", "https://a.test/", 899'700'000, 899'940'000, 6 * kTick}));
  EXPECT_EQ(cuts[1].total_ms, 5 * kTick);  // 35 to 55 s.
  EXPECT_EQ(cuts[2].at_ms, 900'000'000);
  EXPECT_EQ(cuts[2].bucket_start_ms, 900'000'000);
  EXPECT_EQ(cuts[2].total_ms, 3 * kTick);
}

TEST(IdleTracker, AnUnreadableIdleTimeChangesNothing) {
  Desk desk;
  desk.run(kT0 + kTick, kT0 + 60'000);
  const Open before = *desk.tracker.open();
  EXPECT_FALSE(desk.tracker.feed(
      Tick{.app_name = "Editor", .now_ms = kT0 + 65'000, .credit_ms = kTick, .capturing = true},
      kTick));
  EXPECT_EQ(*desk.tracker.open(), before);
}

TEST(IsMeeting, MatchesTheApplicationOrThePageHost) {
  const std::vector<std::string> apps = {" Zoom ", "meet.google.com", ""};
  struct Case {
    std::string_view app;
    std::optional<std::string> url;
    bool meeting;
  };
  for (const Case& each : {Case{"zoom", {}, true}, Case{"ZOOM", "https://x.test/", true},
                           Case{"Browser", "https://MEET.google.com/abc", true},
                           Case{"Browser", "https://google.com/", false},
                           Case{"Browser", "meet.google.com", false},  // Not an address.
                           Case{"", {}, false}, Case{"Zoom Player", {}, false}}) {
    SCOPED_TRACE(each.app);
    EXPECT_EQ(is_meeting(each.app, each.url, apps), each.meeting);
  }
}

}  // namespace
}  // namespace vemlar::idle
