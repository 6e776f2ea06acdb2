#include "live/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "consent/unattended.h"
#include "live/ask.h"
#include "live/live_fixture.h"
#include "model/live.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;
using testserver::RelayStep;

constexpr int64_t kTwelveHoursMs = 43'200'000;

class LiveStartTest : public testing::Test, public test::LiveFixture {
 protected:
  ~LiveStartTest() override { unattended::ALLOWED.store(false); }

  std::string start_command(const lock::Command& command) {
    return std::string(app.async.block_on(start(app, ctx(), command)));
  }

  std::vector<std::string> ends(const std::string& view) {
    std::vector<std::string> words;
    for (const auto& post : org.live.posts(view, "end")) words.push_back(post.end);
    return words;
  }
};

TEST_F(LiveStartTest, ChecksRequestsInOrderAndReportsEveryRefusalButBusy) {
  struct Case {
    std::string name;
    std::string kind = "view_start";
    uint64_t age = 5;
    bool busy = false;
    session::SessionState session;
    bool screenshots = true;
    bool permitted = true;
    std::string word;
  };
  const int64_t now = clock.wall_ms();
  const session::SessionState working{.since_ms = now - 60'000, .clocked_in = true};
  const std::vector<Case> cases = {
      {.name = "age 120", .age = 120, .session = working, .word = "started"},
      {.name = "age 121", .age = 121, .session = working, .word = "too_old"},
      {.name = "age 121 while busy", .age = 121, .busy = true, .session = working,
       .word = "too_old"},
      {.name = "busy", .busy = true, .session = working, .word = "busy"},
      {.name = "break",
       .session = {.since_ms = now - 60'000, .paused_since_ms = now - 1'000, .clocked_in = true},
       .word = "on_break"},
      {.name = "clocked out", .session = {}, .screenshots = false, .permitted = false,
       .word = "not_clocked_in"},
      {.name = "12 hours", .session = {.since_ms = now - kTwelveHoursMs, .clocked_in = true},
       .word = "not_clocked_in"},
      {.name = "just under 12 hours",
       .session = {.since_ms = now - kTwelveHoursMs + 1, .clocked_in = true}, .word = "started"},
      {.name = "no clock-in time", .session = {.clocked_in = true}, .word = "started"},
      {.name = "no screenshots", .session = working, .screenshots = false, .permitted = false,
       .word = "no_screenshots"},
      {.name = "no permission", .session = working, .permitted = false,
       .word = "no_screen_permission"},
      {.name = "control while clocked out", .kind = "control_start", .session = {},
       .screenshots = false, .word = "started"},
      {.name = "control without permission", .kind = "control_start", .session = working,
       .permitted = false, .word = "no_screen_permission"},
  };
  unattended::ALLOWED.store(true);  // So that a control request asks nobody.
  int next_id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(++next_id);
    // A session that starts meets a relay that ends it at its first heartbeat.
    org.live.script(id, {RelayStep::stop()});
    live.set(c.busy ? State{.view_id = "1"} : State{});
    session.set(c.session);
    gate.set(consent::ConsentGate::from_scopes(c.screenshots ? std::vector<std::string>{"screenshots"}
                                                             : std::vector<std::string>{}));
    sensing.windows.capture_permitted = c.permitted;
    const lock::Command command{
        .id = id, .kind = c.kind, .age_secs = c.age, .by = "Ann Lee", .unattended = true};

    EXPECT_EQ(start_command(command), c.word);
    if (c.word == "started") {
      ASSERT_TRUE(drive_to_end());
      EXPECT_THAT(ends(id), testing::IsEmpty());
      EXPECT_THAT(org.live.posts(id, "heartbeat"), testing::SizeIs(1));
    } else if (c.word == "busy") {
      EXPECT_TRUE(org.live.posts(id).empty());
      EXPECT_EQ(live.get().view_id, "1");
    } else {
      ASSERT_TRUE(test::eventually([&] { return !ends(id).empty(); }));
      EXPECT_THAT(ends(id), testing::ElementsAre(c.word));
      EXPECT_THAT(org.live.posts(id, "heartbeat"), testing::IsEmpty());
    }
  }
}

TEST_F(LiveStartTest, ASecondRequestInTheSameAnswerIsBusyAndAViewIsNeverRecordedOrAnnounced) {
  unattended::ALLOWED.store(true);
  const lock::Command view{.id = "5", .kind = "view_start", .age_secs = 1, .recorded = true,
                           .unattended = true};
  EXPECT_EQ(start_command(view), "started");
  EXPECT_EQ(start_command({.id = "6", .kind = "view_start", .age_secs = 1}), "busy");
  session.set({});
  ASSERT_TRUE(drive_to_end());
  EXPECT_THAT(ends("5"), testing::ElementsAre("clock_out"));
  EXPECT_TRUE(notifier.shown().empty());
  EXPECT_FALSE(busy(live));
}

TEST_F(LiveStartTest, AControlRequestAsksOnEveryScreenAndOnlyTheFirstAnswerCounts) {
  const lock::Command control{.id = "8", .kind = "control_start", .age_secs = 1, .by = "Ann Lee",
                              .recorded = true};
  ASSERT_EQ(start_command(control), "started");
  ASSERT_TRUE(test::eventually([&] { return shell.state().windows.size() == 2; }));
  const auto windows = shell.state().windows;
  EXPECT_EQ(windows.at("control-ask-0").spec.page,
            "index.html?view=control-ask&by=Ann%20Lee&recorded=1");
  EXPECT_EQ(windows.at("control-ask-1").spec.size, (platform::Size{440, 330}));
  EXPECT_EQ(shell.state().focused, "control-ask-0");
  EXPECT_TRUE(windows.at("control-ask-1").visible);
  EXPECT_FALSE(CONTROLLING.load());  // While the person is asked, nothing is refused yet.

  answer(false);
  answer(true);
  ASSERT_TRUE(drive_to_end(1s));
  EXPECT_THAT(ends("8"), testing::ElementsAre("denied"));
  EXPECT_TRUE(org.live.posts("8", "heartbeat").empty());
  EXPECT_TRUE(shell.state().windows.empty());  // The asks are gone.
}

TEST_F(LiveStartTest, AnUnansweredAskRunsOutAfter30Seconds) {
  ASSERT_EQ(start_command({.id = "9", .kind = "control_start", .age_secs = 1}), "started");
  ASSERT_TRUE(test::eventually([&] { return clock.next_alarm().has_value(); }));
  EXPECT_EQ(clock.next_alarm(), 30s);
  clock.advance(29'999ms);
  EXPECT_TRUE(busy(live));
  clock.advance(1ms);
  ASSERT_TRUE(test::eventually([&] { return !busy(live); }));
  ASSERT_TRUE(test::eventually([&] { return !ends("9").empty(); }));
  EXPECT_THAT(ends("9"), testing::ElementsAre("no_answer"));
  EXPECT_FALSE(ANSWER.take().has_value());
}

TEST_F(LiveStartTest, AllowedControlWithoutVideoEndsCaptureFailedWithoutStatistics) {
  ASSERT_EQ(start_command({.id = "10", .kind = "control_start", .age_secs = 1}), "started");
  ASSERT_TRUE(test::eventually([&] { return shell.state().windows.contains("control-ask-0"); }));
  answer(true);
  ASSERT_TRUE(drive_to_end(1s));
  EXPECT_THAT(ends("10"), testing::ElementsAre("capture_failed"));
  EXPECT_TRUE(org.live.posts("10", "stats").empty());
  EXPECT_TRUE(shell.state().windows.empty());  // Banners closed again.
  EXPECT_FALSE(CONTROLLING.load());
}

TEST_F(LiveStartTest, UnattendedControlTellsThePersonAfterwards) {
  unattended::ALLOWED.store(true);
  org.live.script("11", {RelayStep::stop()});
  ASSERT_EQ(start_command({.id = "11", .kind = "control_start", .age_secs = 1, .by = "Ann Lee",
                           .unattended = true}),
            "started");
  ASSERT_TRUE(drive_to_end(1s));
  EXPECT_FALSE(shell.state().windows.contains("control-ask-0"));
  ASSERT_EQ(notifier.shown().size(), 1U);
  EXPECT_EQ(notifier.shown()[0].title, "Your computer was controlled");
  EXPECT_THAT(notifier.shown()[0].body, testing::StartsWith("Ann Lee controlled this computer"));
}

TEST(LiveStateTest, ASignOutEndsOnlyTheSessionThatIsCurrent) {
  SharedLive live;
  stop_for_sign_out(live);
  EXPECT_FALSE(signed_out(live));
  live.set({.view_id = "3"});
  EXPECT_FALSE(signed_out(live));
  stop_for_sign_out(live);
  EXPECT_TRUE(signed_out(live));
  clear(live);
  EXPECT_FALSE(busy(live));
  EXPECT_FALSE(signed_out(live));
}

TEST(LiveStateTest, ToldAfterRoundsToTheNearestMinute) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "for less than a minute"}, {29, "for less than a minute"}, {30, "for 1 minute"},
      {89, "for 1 minute"},          {90, "for 2 minutes"},          {149, "for 2 minutes"},
      {150, "for 3 minutes"}};
  for (const auto& [seconds, how_long] : cases) {
    EXPECT_EQ(told_after_text("", seconds),
              "Somebody controlled this computer without asking, " + how_long +
                  ", as you allowed in Vemlar. Any files moved are in your email and on your "
                  "record in Brastel.")
        << seconds;
  }
  EXPECT_THAT(told_after_text("Ann Lee", 5), testing::StartsWith("Ann Lee controlled"));
}

}  // namespace
}  // namespace vemlar::live
