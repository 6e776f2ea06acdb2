#include "pipeline/pipeline.h"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/manual_clock.h"
#include "model/clock_error.h"
#include "pipeline/idle_persist.h"
#include "platform/fake/fake_screen_capture.h"
#include "queue/test_queue.h"
#include "server_commands/applock.h"

namespace vemlar::pipeline {
namespace {

using consent::ConsentGate;

constexpr int64_t kTickMs = 5000;
constexpr int64_t kW0 = core::ManualClock::kDefaultWallMs;  // Also the start of a 5-minute bucket.
constexpr int64_t kNoInput = std::numeric_limits<int64_t>::min();

ConsentGate granting(std::vector<std::string> scopes) { return ConsentGate::from_scopes(scopes); }

// What the desktop shows, as the test sets it, and how often each sensor was asked.
struct Script {
  std::mutex mutex;
  std::vector<std::optional<int64_t>> idle_ms = {1000};  // One a call; the last one repeats.
  size_t idle_calls = 0;
  std::optional<window::ActiveWindow> front = window::ActiveWindow{"Editor", "org.editor", "Notes"};
  std::optional<std::string> url;
  std::atomic<int> title_reads = 0;
  std::function<void()> on_title;  // Runs inside the title reading.
  std::latch* hang = nullptr;      // The idle sensor waits on it.
  // Once set, the idle time is the time since this input instead of idle_ms.
  const core::Clock* clock = nullptr;
  std::atomic<int64_t> last_input_ms = kNoInput;
  std::atomic<bool> locked = false;

  Sensors sensors() {
    Sensors s;
    s.idle = [this]() -> std::optional<core::Millis> {
      if (hang) hang->wait();
      if (const int64_t input = last_input_ms; input != kNoInput) {
        return core::Millis(clock->wall_ms() - input);
      }
      const std::lock_guard lock(mutex);
      const auto value = idle_ms[std::min(idle_calls++, idle_ms.size() - 1)];
      if (!value) return std::nullopt;
      return core::Millis(*value);
    };
    s.foreground = [this] {
      ++title_reads;
      if (on_title) on_title();
      const std::lock_guard lock(mutex);
      return front;
    };
    s.app_identity = [this]() -> std::optional<window::ActiveWindow> {
      const std::lock_guard lock(mutex);
      if (!front) return std::nullopt;
      return window::ActiveWindow{front->app_name, front->bundle_id, std::nullopt};
    };
    s.url = [this] {
      const std::lock_guard lock(mutex);
      return url;
    };
    s.windows = [] { return std::optional<std::vector<screen::ScreenWindow>>(); };
    s.screen_locked = [this] { return locked.load(); };
    return s;
  }
};

// The loop on a manual clock with a real queue. Each step moves the clock one tick and waits until
// the loop sleeps again.
class CaptureLoopTest : public ::testing::Test {
 protected:
  CaptureLoopTest() {
    script_.clock = &clock_;
    idle::persist::DISCARDED = false;
    clock_error::forget();
  }
  ~CaptureLoopTest() override {
    stop_.latch();
    applock::UP = false;
    idle::persist::DISCARDED = false;
  }

  void start(const ConsentGate& gate, bool clocked_in = true,
             std::optional<int64_t> since_age_ms = 0, bool wait_for_sleep = true) {
    gate_.set(gate);
    if (clocked_in) clock_in(since_age_ms);
    screens_.screens = {
        {{{0, 0}, {64, 40}}, platform::FakeScreenCapture::even(64, 40, 200, 10, 10)}};
    Camera camera;
    camera.capture = [this] { return capture::capture_raw_all(screens_); };
    camera.permitted = [] { return true; };
    camera.label = [](std::string_view, const auto&, const auto&) {
      return std::optional(capture::label::Label::Document);
    };
    CaptureInputs inputs{queue_.handle(),   gate_,  session_, Cadence{},
                         script_.sensors(), camera, stop_};
    inputs.idle_dir = idle_dir_.path();
    inputs.offer_away = [this](away::Card card) {
      const std::lock_guard lock(cards_mutex_);
      cards_.push_back(std::move(card));
    };
    inputs.last_auto_out_ms = [this] { return last_auto_out_.load(); };
    inputs.send_now = send_now_;
    runtime_.spawn(count_wakes(send_now_, sends_));
    runtime_.spawn(run_then_note(runtime_, std::move(inputs), ended_));
    if (wait_for_sleep) settle();
  }

  static core::Task<> run_then_note(core::AsyncRuntime& runtime, CaptureInputs inputs,
                                    std::atomic<bool>& ended) {
    co_await run_capture_loop_with(runtime, std::move(inputs));
    ended = true;
    ended.notify_all();
  }

  static core::Task<> count_wakes(core::Notification notification, std::atomic<int>& count) {
    for (;;) {
      core::Waiter waiter(notification);
      co_await waiter.wait();
      ++count;
    }
  }

  // Raises the stop and waits until the loop has ended.
  void stop() {
    stop_.latch();
    ended_.wait(false);
  }

  std::vector<away::Card> cards() {
    const std::lock_guard lock(cards_mutex_);
    return cards_;
  }

  // The person, who last touched the computer at `last_input_ms`, comes back `length_ms` later
  // and touches it once; the tick after that sees it.
  void away_for(int64_t length_ms) {
    const int64_t back = script_.last_input_ms + length_ms;
    while (clock_.wall_ms() + kTickMs < back) ticks(1);
    script_.last_input_ms = back;
    ticks(1);
  }

  [[nodiscard]] bool idle_file() const {
    return std::filesystem::exists(idle_dir_ / idle::persist::kFileName);
  }

  void clock_in(std::optional<int64_t> age_ms = 0) {
    session::SessionState state;
    state.clocked_in = true;
    if (age_ms) state.since_ms = clock_.wall_ms() - *age_ms;
    session_.set(state);
  }

  // Until the loop waits for its next tick (a sensor's time limit is another alarm).
  void settle() {
    for (;;) {
      const auto left = clock_.wait_for_alarms(1);
      ASSERT_TRUE(left) << "the loop never slept";
      if (left->count() == kTickMs) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void ticks(int count) {
    for (int i = 0; i < count; ++i) {
      clock_.advance(core::Millis(kTickMs));
      settle();
    }
  }

  std::vector<test::OutboxRow> rows(std::string_view kind) const {
    std::vector<test::OutboxRow> found;
    for (auto& row : queue_.rows()) {
      if (row.kind == kind) found.push_back(std::move(row));
    }
    return found;
  }

  core::ManualClock clock_;
  test::TestQueue queue_{clock_};
  platform::FakeScreenCapture screens_;
  Script script_;
  SharedGate gate_ = shared_gate();
  session::SharedSession session_ = session::shared_session();
  core::Notification stop_;
  test::TempDir idle_dir_;
  std::mutex cards_mutex_;
  std::vector<away::Card> cards_;
  std::atomic<int64_t> last_auto_out_ = 0;
  core::Notification send_now_;
  std::atomic<int> sends_ = 0;
  std::atomic<bool> ended_ = false;
  core::AsyncRuntime runtime_{clock_};
};

// Idle tracking on, with the applications and their pages.
ConsentGate idle_gate(uint32_t after_mins = 3, bool ask_on_return = true,
                      std::vector<std::string> scopes = {"idle_activity_level", "active_app_name",
                                                         "visited_url"}) {
  ConsentGate gate = granting(std::move(scopes));
  gate.app_usage = true;
  gate.idle_periods = true;
  gate.idle = idle::IdleSetting{.after_mins = after_mins, .ask_on_return = ask_on_return};
  return gate;
}

TEST(ScreenshotSchedule, SnapsTheOrganisationsIntervalAndJitter) {
  struct Case {
    std::optional<uint64_t> secs;
    int64_t interval_s;
    int64_t jitter_s;
  };
  for (const Case each :
       {Case{std::nullopt, 60, 15}, Case{0, 60, 15}, Case{120, 60, 15}, Case{121, 180, 45},
        Case{240, 180, 45}, Case{1000, 300, 75}, Case{3600, 300, 75}}) {
    ConsentGate gate;
    gate.screenshot_secs = each.secs;
    const Cadence schedule = screenshot_schedule(Cadence{}, gate);
    EXPECT_EQ(schedule.screenshot_interval, std::chrono::seconds(each.interval_s));
    EXPECT_EQ(schedule.screenshot_jitter, std::chrono::seconds(each.jitter_s));
  }
}

TEST(ScreenshotSchedule, DrawsDelaysWithinTheirBounds) {
  Cadence still;
  still.screenshot_jitter = 0s;
  EXPECT_EQ(next_screenshot_delay(still), 60s);
  for (int i = 0; i < 200; ++i) {
    const auto first = first_screenshot_delay();
    EXPECT_GE(first, 10s);
    EXPECT_LE(first, 20s);
    const auto next = next_screenshot_delay(Cadence{});
    EXPECT_GE(next, 60s);
    EXPECT_LE(next, 75s);
  }
}

TEST(ActivityPayload, RoundsTheActiveShareHalfUp) {
  struct Case {
    int64_t window_ms;
    uint64_t samples, active;
    uint32_t seconds;
    uint8_t percent;
  };
  for (const Case each :
       {Case{300'000, 60, 45, 300, 75}, Case{300'999, 3, 1, 300, 33}, Case{300'000, 3, 2, 300, 67},
        Case{400, 1, 1, 1, 100}, Case{300'000, ~uint64_t{0}, ~uint64_t{0}, 300, 100}}) {
    const auto payload = activity_payload(each.window_ms, each.samples, each.active);
    EXPECT_EQ(payload.window_seconds, each.seconds);
    EXPECT_EQ(payload.activity_percent, each.percent) << each.samples << " " << each.active;
    EXPECT_EQ(payload.sample_count, std::min<uint64_t>(each.samples, 4'294'967'295));
  }
}

TEST(WindowPayload, CarriesWhatTheGateGrants) {
  const window::ActiveWindow front{"Editor", "org.editor", "Secret plans"};
  EXPECT_FALSE(window_payload_for(front, granting({"window_title"})));
  EXPECT_FALSE(window_payload_for({"", "x", "y"}, granting({"active_app_name"})));
  const auto bare = window_payload_for(front, granting({"active_app_name"}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(json::write(*bare), R"({"appName":"Editor","appId":"org.editor"})");
  const auto titled = window_payload_for(front, granting({"active_app_name", "window_title"}));
  EXPECT_EQ(titled->title, "Secret plans");
}

TEST_F(CaptureLoopTest, ReportsTheActiveShareOfEachFiveMinutes) {
  // The first reading counts nothing; then 45 active and 15 idle readings.
  script_.idle_ms = {std::nullopt};
  for (int i = 0; i < 45; ++i) script_.idle_ms.push_back(1000);
  for (int i = 0; i < 16; ++i) script_.idle_ms.push_back(120'000);
  start(granting({"idle_activity_level"}));
  ticks(59);
  EXPECT_TRUE(rows("activity_agg").empty());
  ticks(1);
  const auto records = rows("activity_agg");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].payload, R"({"windowSeconds":300,"activityPercent":75,"sampleCount":60})");
}

TEST_F(CaptureLoopTest, ALongTickCountsAMinuteAtMost) {
  start(granting({"idle_activity_level"}));
  clock_.advance(90s);
  settle();
  ticks(47);  // 60 + 235 s.
  EXPECT_TRUE(rows("activity_agg").empty());
  ticks(1);
  EXPECT_EQ(rows("activity_agg").size(), 1u);
}

TEST_F(CaptureLoopTest, StopsCapturingTwelveHoursAfterClockIn) {
  // The first window record is due one minute after the start.
  start(granting({"active_app_name"}), true, 43'199'999 - 60'000);
  ticks(12);
  EXPECT_EQ(rows("active_window").size(), 1u);
}

TEST_F(CaptureLoopTest, MakesNoRecordTwelveHoursAfterClockIn) {
  start(granting({"active_app_name"}), true, 43'200'000 - 60'000);
  ticks(12);
  EXPECT_TRUE(rows("active_window").empty());
}

TEST_F(CaptureLoopTest, RecordsTheFrontWindowOnceAMinute) {
  start(granting({"active_app_name", "window_title"}));
  ticks(11);
  EXPECT_TRUE(rows("active_window").empty());
  ticks(13);
  const auto records = rows("active_window");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].payload, R"({"appName":"Editor","appId":"org.editor","title":"Notes"})");
}

TEST_F(CaptureLoopTest, KeepsARecordOutWhenTheGateEmptiesDuringItsReading) {
  script_.on_title = [this] { gate_.set({}); };  // As an owner change would, mid-tick.
  start(granting({"active_app_name"}));
  ticks(12);
  EXPECT_EQ(script_.title_reads, 1);
  EXPECT_TRUE(queue_.rows().empty());
}

TEST_F(CaptureLoopTest, TheAppLockStopsEverything) {
  applock::UP = true;
  start(granting({"idle_activity_level", "active_app_name", "screenshots"}));
  ticks(70);
  EXPECT_TRUE(queue_.rows().empty());
  EXPECT_EQ(script_.idle_calls, 0u);
}

TEST_F(CaptureLoopTest, UsageModeKeepsBlocksInsteadOfWindowRecords) {
  ConsentGate gate = granting({"active_app_name", "window_title", "idle_activity_level"});
  gate.app_usage = true;
  start(gate);
  ticks(59);
  EXPECT_TRUE(rows("app_usage").empty());
  ticks(1);  // The next five minutes begin.
  EXPECT_TRUE(rows("active_window").empty());
  const auto records = rows("app_usage");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].created_at, core::ManualClock::kDefaultWallMs);
  EXPECT_EQ(records[0].payload,
            R"({"appName":"Editor","appId":"org.editor","seconds":300,"sampleCount":60,)"
            R"("activeSeconds":300,"title":"Notes"})");
  EXPECT_EQ(script_.title_reads, 6);  // At 0, 60, ... 300 s: once a minute.
}

TEST_F(CaptureLoopTest, UsageBlockEndsWithItsConsentAndWhenCaptureStops) {
  ConsentGate gate = granting({"active_app_name", "visited_url"});
  gate.app_usage = true;
  start(gate);
  ticks(2);
  gate_.set([&] {
    ConsentGate narrower = gate;
    narrower.granted.erase(consent::ConsentScope::VisitedUrl);
    return narrower;
  }());
  ticks(1);
  EXPECT_EQ(rows("app_usage").size(), 1u);
  session_.set({});  // Clocked out: the block goes at once, under the raw gate.
  ticks(1);
  const auto records = rows("app_usage");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].payload,
            R"({"appName":"Editor","appId":"org.editor","seconds":5,"sampleCount":1})");
}

TEST_F(CaptureLoopTest, UsageBlockEndsAfterAGapAndSkipsNamelessApplications) {
  ConsentGate gate = granting({"active_app_name"});
  gate.app_usage = true;
  start(gate);
  ticks(1);
  clock_.advance(11s);  // More than two steps since the last sample.
  settle();
  const auto records = rows("app_usage");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].payload,
            R"({"appName":"Editor","appId":"org.editor","seconds":10,"sampleCount":2})");

  {
    const std::lock_guard lock(script_.mutex);
    script_.front = window::ActiveWindow{"", "org.nameless", std::nullopt};
  }
  ticks(63);
  // The block opened after the gap ends by the same rule; the nameless ticks add nothing.
  const auto later = rows("app_usage");
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1].payload,
            R"({"appName":"Editor","appId":"org.editor","seconds":5,"sampleCount":1})");
}

TEST_F(CaptureLoopTest, AMeetingInFrontIsNotIdle) {
  ConsentGate gate = idle_gate();
  gate.idle->meeting_not_idle = true;
  gate.idle->meeting_apps = {"editor"};
  script_.last_input_ms = kW0;
  start(gate);
  away_for(240'000);
  EXPECT_TRUE(rows("idle_period").empty());
  gate.idle->meeting_apps = {"someone-else"};
  gate_.set(gate);
  away_for(240'000);
  EXPECT_EQ(rows("idle_period").size(), 1u);
}

TEST_F(CaptureLoopTest, TakesTheFirstScreenshotTenToTwentySecondsAfterClockIn) {
  ConsentGate gate = granting({"screenshots", "screen_label"});
  gate.screenshot_secs = 120;
  gate.packs = upload::PacksWire{.max_bytes = 1 << 20, .max_shots = 10};
  start(gate, false);
  ticks(30);  // Deadlines pass while clocked out.
  EXPECT_TRUE(queue_.rows().empty());
  clock_in();
  std::vector<int64_t> taken_at;
  const int64_t noticed = clock_.steady_ms() + kTickMs;
  for (int i = 0; i < 60; ++i) {
    const size_t before = rows("screenshot").size();
    ticks(1);
    if (rows("screenshot").size() > before) taken_at.push_back(clock_.steady_ms());
  }
  ASSERT_GE(taken_at.size(), 3u);
  EXPECT_GE(taken_at[0] - noticed, 10'000);
  EXPECT_LE(taken_at[0] - noticed, 20'000 + kTickMs);
  for (size_t i = 1; i < taken_at.size(); ++i) {
    EXPECT_GE(taken_at[i] - taken_at[i - 1], 60'000);
    EXPECT_LE(taken_at[i] - taken_at[i - 1], 75'000 + kTickMs);
  }
  EXPECT_EQ(rows("screenshot")[0].payload.find(R"("widthPx":64,"heightPx":40,"format":"jpeg")"),
            1u);
  EXPECT_NE(rows("screenshot")[0].payload.find(R"("display":0)"), std::string::npos);
  EXPECT_NE(rows("screenshot")[0].payload.find(R"("label":"document")"), std::string::npos);
}

TEST_F(CaptureLoopTest, ALongIdleTimeHoldsScreenshotsBack) {
  struct Case {
    std::optional<int64_t> idle_ms;
    bool taken;
  };
  for (const Case each : {Case{299'000, true}, Case{300'000, false}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(each.idle_ms.value_or(-1));
    core::ManualClock clock;
    test::TestQueue queue{clock};
    platform::FakeScreenCapture screens;
    screens.screens = {{{{0, 0}, {32, 20}}, platform::FakeScreenCapture::even(32, 20, 1, 2, 3)}};
    Script script;
    script.idle_ms = {each.idle_ms};
    SharedGate gate = shared_gate();
    gate.set(granting({"screenshots", "idle_activity_level"}));
    session::SharedSession session = session::shared_session();
    session.set({.since_ms = clock.wall_ms(), .paused_since_ms = {}, .clocked_in = true});
    core::Notification stop;
    {
      core::AsyncRuntime runtime{clock};
      Camera camera{[&] { return capture::capture_raw_all(screens); }, [] { return true; }, {}};
      CaptureInputs inputs{queue.handle(),   gate,   session, Cadence{},
                           script.sensors(), camera, stop};
      runtime.spawn(run_capture_loop_with(runtime, std::move(inputs)));
      for (int i = 0; i < 6; ++i) {
        while (clock.wait_for_alarms(1)->count() != kTickMs) std::this_thread::yield();
        clock.advance(5s);
      }
      while (clock.wait_for_alarms(1)->count() != kTickMs) std::this_thread::yield();
      stop.latch();
    }
    size_t shots = 0;
    for (const auto& row : queue.rows()) shots += row.kind == "screenshot" ? 1 : 0;
    EXPECT_EQ(shots, each.taken ? 1u : 0u);
  }
}

TEST_F(CaptureLoopTest, AHungSensorCostsOnlyItsReadings) {
  std::latch hang(1);
  struct Release {
    std::latch& latch;
    ~Release() {
      if (!latch.try_wait()) latch.count_down();
    }
  } release{hang};
  script_.hang = &hang;
  start(granting({"idle_activity_level", "active_app_name"}), true, 0, false);
  ASSERT_EQ(clock_.wait_for_alarms(1), core::Millis(10'000));
  // The first reading waits out its limit; later ticks do not ask the hung sensor again.
  clock_.advance(10s);
  settle();
  ticks(12);
  EXPECT_EQ(rows("active_window").size(), 1u);
  release.latch.count_down();
  ticks(61);
  EXPECT_EQ(rows("activity_agg").size(), 1u);
}

TEST_F(CaptureLoopTest, QueuesAnIdleStretchWithItsApplicationsAndOffersTheCard) {
  script_.url = "https://docs.test/a";
  script_.last_input_ms = kW0;
  start(idle_gate());
  ticks(12);
  // Kept on disk while it is open, from its first idle tick.
  ASSERT_TRUE(idle_file());
  EXPECT_EQ(idle::persist::from_text(*core::read_file(idle_dir_ / "idle.json"))->start_ms, kW0);
  away_for(360'000);  // Across a 5-minute boundary.

  const auto periods = rows("idle_period");
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_EQ(periods[0].payload, R"({"seconds":360})");
  EXPECT_EQ(periods[0].created_at, kW0);
  const auto cuts = rows("idle_cut");
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(
      cuts[0].payload,
      R"({"appName":"Editor","appId":"org.editor","url":"https://docs.test/a","seconds":295})");
  EXPECT_EQ(cuts[0].created_at, kW0);
  EXPECT_EQ(cuts[1].created_at, kW0 + 300'000);
  EXPECT_NE(cuts[1].payload.find(R"("seconds":60})"), std::string::npos);

  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(cards()[0], (away::Card{.clock_error_s = std::nullopt,
                                    .ids = {periods[0].id.to_string(), cuts[0].id.to_string(),
                                            cuts[1].id.to_string()},
                                    .start_ms = kW0,
                                    .end_ms = kW0 + 360'000,
                                    .minutes = 6,
                                    .meeting_first = false}));
  EXPECT_EQ(sends_, 1);
  EXPECT_FALSE(idle_file());  // Gone with the stretch.
}

TEST_F(CaptureLoopTest, QueuesOnlyStretchesThatLastedTheirThreshold) {
  struct Case {
    uint32_t after_mins;
    bool locked;
    int64_t length_ms;
    bool queued;
  };
  script_.last_input_ms = kW0;
  start(idle_gate());
  ticks(1);
  for (const Case each : {Case{3, false, 179'000, false}, Case{3, false, 180'000, true},
                          Case{4, false, 235'000, false}, Case{4, false, 240'000, true},
                          Case{3, false, 65'000, false}, Case{3, true, 60'000, true}}) {
    SCOPED_TRACE(each.length_ms);
    gate_.set(idle_gate(each.after_mins));
    script_.locked = each.locked;
    const size_t before = rows("idle_period").size();
    away_for(each.length_ms);
    const auto periods = rows("idle_period");
    ASSERT_EQ(periods.size(), before + (each.queued ? 1 : 0));
    if (each.queued) {
      EXPECT_EQ(periods.back().payload, fmt::format(R"({{"seconds":{}}})", each.length_ms / 1000));
    }
  }
  EXPECT_EQ(cards().size(), 3u);
  EXPECT_EQ(sends_, 3);
}

TEST_F(CaptureLoopTest, AClockOutEndsTheStretchAtTheAutomaticClockOut) {
  struct Case {
    int64_t auto_out_after_ms;  // From the last input; 0 for none.
    int64_t seconds;
  };
  start(idle_gate(), false);
  // Heard of a tick late; one from well before the stretch does not count.
  for (const Case each : {Case{238'000, 238}, Case{0, 245}, Case{-61'000, 245}}) {
    SCOPED_TRACE(each.auto_out_after_ms);
    const int64_t begin = clock_.wall_ms();
    clock_in();
    script_.last_input_ms = begin;
    ticks(48);
    last_auto_out_ = each.auto_out_after_ms == 0 ? 0 : begin + each.auto_out_after_ms;
    session_.set({});
    ticks(1);
    const auto periods = rows("idle_period");
    ASSERT_FALSE(periods.empty());
    EXPECT_EQ(periods.back().payload, fmt::format(R"({{"seconds":{}}})", each.seconds));
    ticks(2);
  }
  EXPECT_EQ(rows("idle_period").size(), 3u);
  EXPECT_EQ(cards().size(), 3u);
}

TEST_F(CaptureLoopTest, RestoresAKeptStretchOnceTrackingIsOnWithoutACard) {
  const idle::Cut cut{"Editor",        std::nullopt,    std::nullopt,
                      kW0 - 3'900'000, kW0 - 3'800'000, 120'000};
  idle::persist::save(idle_dir_.path(), idle::Open{.cuts = {cut},
                                                   .start_ms = kW0 - 4'200'000,
                                                   .last_tick_ms = kW0 - 3'600'000,
                                                   .locked = false});
  start(granting({"idle_activity_level", "active_app_name"}));
  EXPECT_FALSE(idle_file());  // Taken at the start.
  ticks(2);
  EXPECT_TRUE(rows("idle_period").empty());
  gate_.set(idle_gate());
  ticks(1);
  const auto periods = rows("idle_period");
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_EQ(periods[0].payload, R"({"seconds":600})");
  EXPECT_EQ(periods[0].created_at, kW0 - 4'200'000);
  const auto cuts = rows("idle_cut");
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].payload, R"({"appName":"Editor","seconds":120})");
  EXPECT_EQ(cuts[0].created_at, kW0 - 3'800'000);
  EXPECT_TRUE(cards().empty());
  EXPECT_EQ(sends_, 0);
}

TEST_F(CaptureLoopTest, DropsAKeptStretchOlderThanAWeek) {
  idle::persist::save(idle_dir_.path(), idle::Open{.cuts = {},
                                                   .start_ms = kW0 - 8 * 86'400'000,
                                                   .last_tick_ms = kW0 - 604'800'001,
                                                   .locked = false});
  start(idle_gate());
  ticks(3);
  EXPECT_FALSE(idle_file());
  EXPECT_TRUE(queue_.rows().empty());
}

TEST_F(CaptureLoopTest, ASignOutDropsTheOpenStretch) {
  script_.last_input_ms = kW0;
  start(idle_gate());
  ticks(40);
  ASSERT_TRUE(idle_file());
  idle::persist::DISCARDED = true;
  // Back at the very tick that would have queued 200 s.
  script_.last_input_ms = clock_.wall_ms() + kTickMs;
  ticks(1);
  EXPECT_FALSE(idle::persist::DISCARDED);
  EXPECT_TRUE(rows("idle_period").empty());
  EXPECT_TRUE(cards().empty());
  EXPECT_FALSE(idle_file());
}

TEST_F(CaptureLoopTest, WithoutAskingOnReturnQueuesTheStretchAlone) {
  script_.last_input_ms = kW0;
  start(idle_gate(3, false));
  away_for(240'000);
  EXPECT_EQ(rows("idle_period").size(), 1u);
  EXPECT_TRUE(cards().empty());
  EXPECT_EQ(sends_, 0);
}

TEST_F(CaptureLoopTest, TrackingOffForgetsTheStretchAndItsFile) {
  script_.last_input_ms = kW0;
  start(idle_gate());
  ticks(40);
  ASSERT_TRUE(idle_file());
  ConsentGate without = idle_gate();
  without.idle_periods = false;  // The server no longer takes them.
  gate_.set(without);
  ticks(1);
  EXPECT_FALSE(idle_file());
  gate_.set(idle_gate());
  script_.last_input_ms = clock_.wall_ms() + kTickMs;
  ticks(1);  // Back: what was open before is gone.
  EXPECT_TRUE(rows("idle_period").empty());
}

TEST_F(CaptureLoopTest, AStopQueuesTheOpenStretchUpToItsLastTick) {
  script_.last_input_ms = kW0;
  start(idle_gate());
  ticks(48);
  clock_.advance(3s);  // Not yet the next tick.
  stop();
  const auto periods = rows("idle_period");
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_EQ(periods[0].payload, R"({"seconds":240})");
  EXPECT_TRUE(cards().empty());
  EXPECT_FALSE(idle_file());
}

// A stop is an orderly exit: the open usage block and activity window are queued, shorter than
// their five minutes, as far as the gate still allows them, and the loop says it is done.
TEST_F(CaptureLoopTest, AStopQueuesTheOpenBlockAndActivityWindow) {
  const auto usage_gate = [](std::vector<std::string> scopes) {
    ConsentGate gate = granting(std::move(scopes));
    gate.app_usage = true;
    return gate;
  };
  struct Case {
    const char* name;
    ConsentGate gate;
    std::optional<ConsentGate> at_stop;  // The gate as a withdrawal leaves it just before the stop.
    std::vector<std::string> usage;
    std::vector<std::string> activity;
  };
  const std::vector<Case> cases = {
      {"usage and activity",
       usage_gate({"active_app_name", "window_title", "idle_activity_level"}),
       std::nullopt,
       {R"({"appName":"Editor","appId":"org.editor","seconds":20,"sampleCount":4,)"
        R"("activeSeconds":20,"title":"Notes"})"},
       {R"({"windowSeconds":18,"activityPercent":100,"sampleCount":4})"}},
      {"activity alone",
       granting({"idle_activity_level"}),
       std::nullopt,
       {},
       {R"({"windowSeconds":18,"activityPercent":100,"sampleCount":4})"}},
      {"withdrawn before the stop",
       usage_gate({"active_app_name", "idle_activity_level"}),
       ConsentGate{},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A loop of its own, on the same queue: only the rows that it adds count.
    const size_t before = queue_.rows().size();
    core::Notification stop;
    core::Notification closed;
    std::atomic<bool> ended = false;
    gate_.set(c.gate);
    clock_in();
    CaptureInputs inputs{queue_.handle(), gate_, session_, Cadence{}, script_.sensors(), {}, stop};
    inputs.closed = closed;
    const int64_t started_ms = clock_.wall_ms();
    runtime_.spawn(run_then_note(runtime_, std::move(inputs), ended));
    settle();
    ticks(3);
    clock_.advance(3s);  // Not yet the next tick.
    if (c.at_stop) gate_.set(*c.at_stop);
    EXPECT_FALSE(closed.latched());
    stop.latch();
    ended.wait(false);
    EXPECT_TRUE(closed.latched());

    std::vector<std::string> usage;
    std::vector<std::string> activity;
    const auto all = queue_.rows();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].kind == "app_usage") {
        usage.push_back(all[i].payload);
        EXPECT_EQ(all[i].created_at, started_ms);  // When the block began.
      } else if (all[i].kind == "activity_agg") {
        activity.push_back(all[i].payload);
      }
    }
    EXPECT_EQ(usage, c.usage);
    EXPECT_EQ(activity, c.activity);
  }
}

TEST_F(CaptureLoopTest, QueuesAStretchAsFarAsTheGateAllows) {
  const idle::Stretch stretch{
      .cuts = {idle::Cut{"Short", {}, {}, kW0, kW0, 499},
               idle::Cut{"Half", "org.half", "https://half.test/", kW0, kW0 + 1, 500},
               idle::Cut{"Long", {}, {}, kW0, kW0 + 2, 1'200'000}},
      .start_ms = kW0,
      .end_ms = kW0 + 90'500,
      .locked = false};
  struct Case {
    std::vector<std::string> scopes;
    std::vector<std::string> payloads;
  };
  const Case cases[] = {
      {{"idle_activity_level", "active_app_name", "visited_url"},
       {R"({"seconds":90})",
        R"({"appName":"Half","appId":"org.half","url":"https://half.test/","seconds":1})",
        R"({"appName":"Long","seconds":300})"}},
      {{"idle_activity_level", "active_app_name"},
       {R"({"seconds":90})", R"({"appName":"Half","appId":"org.half","seconds":1})",
        R"({"appName":"Long","seconds":300})"}},
      {{"idle_activity_level", "visited_url"}, {R"({"seconds":90})"}},
      {{"active_app_name", "visited_url"}, {}},
  };
  for (const Case& each : cases) {
    test::TestQueue queue{clock_};
    const auto ids = runtime_.block_on(enqueue_stretch(*queue, stretch, granting(each.scopes)));
    const auto queued = queue.rows();
    ASSERT_EQ(queued.size(), each.payloads.size());
    EXPECT_EQ(ids.has_value(), !queued.empty());
    for (size_t i = 0; i < queued.size(); ++i) {
      EXPECT_EQ(queued[i].payload, each.payloads[i]);
      EXPECT_EQ(queued[i].id, (*ids)[i]);
    }
  }
}

TEST(AwayCard, RoundsItsMinutesAndNamesTheLongestApplication) {
  const std::vector<std::string> meetings = {"Zoom"};
  idle::Stretch stretch{.cuts = {}, .start_ms = kW0, .end_ms = kW0 + 89'999, .locked = false};
  EXPECT_EQ(away_card(stretch, {}, meetings).minutes, 1);
  stretch.end_ms = kW0 + 90'000;
  EXPECT_EQ(away_card(stretch, {}, meetings).minutes, 2);
  EXPECT_FALSE(away_card(stretch, {}, meetings).meeting_first);

  stretch.cuts = {idle::Cut{"Editor", {}, {}, kW0, kW0, 60'000},
                  idle::Cut{"Zoom", {}, {}, kW0, kW0, 60'000}};
  EXPECT_TRUE(away_card(stretch, {}, meetings).meeting_first);  // Of equal ones, the later.
  stretch.cuts[0].total_ms = 60'001;
  EXPECT_FALSE(away_card(stretch, {}, meetings).meeting_first);
  stretch.cuts[0].url = "https://zoom/";
  EXPECT_TRUE(away_card(stretch, {}, meetings).meeting_first);
}

TEST_F(CaptureLoopTest, ABusyQueueCostsOnlyThatRecord) {
  start(granting({"active_app_name"}));
  ticks(11);
  // The queue's thread is held up, and its channel filled behind it.
  std::promise<void> release;
  std::promise<void> entered;
  auto held = release.get_future().share();
  ASSERT_TRUE(runtime_.block_on(queue_->send([&entered, held](auto&) {
    entered.set_value();
    held.wait();
  })));
  entered.get_future().wait();
  for (size_t i = 0; i < queue::actor::kChannelCapacity; ++i) {
    ASSERT_TRUE(runtime_.block_on(queue_->send([](auto&) {})));
  }
  testing::internal::CaptureStderr();
  ticks(1);  // The minute's window record meets the full queue.
  const idle::Stretch stretch{.cuts = {idle::Cut{"Editor", {}, {}, kW0, kW0, 60'000}},
                              .start_ms = kW0,
                              .end_ms = kW0 + 200'000,
                              .locked = false};
  EXPECT_FALSE(runtime_.block_on(
      enqueue_stretch(*queue_, stretch, granting({"idle_activity_level", "active_app_name"}))));
  release.set_value();
  ASSERT_TRUE(runtime_.block_on(queue_->depth_and_bytes()));  // Behind everything sent before.
  ticks(12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto records = queue_.rows();
  ASSERT_EQ(records.size(), 1u);  // The next minute's, and not a cut without its period.
  EXPECT_EQ(records[0].kind, "active_window");
}

TEST_F(CaptureLoopTest, ScreenshotsAreNumberedAndLabelledByWhatWasTaken) {
  struct Case {
    std::vector<std::string> scopes;
    bool blur_everything;
    std::vector<std::string> in_records;
    std::vector<std::string> not_in_records;
    std::optional<std::string> labelled_app;  // Empty when no label was read.
    bool packs = true;                        // Whether the gate holds pack limits.
  };
  const Case cases[] = {
      // Without pack limits the pictures go one by one, which carry no label: none is read.
      {{"screenshots", "screen_label", "active_app_name"}, false, {}, {R"("label")"}, {}, false},
      {{"screenshots", "screen_label", "active_app_name"},
       false,
       {R"("label":"document")"},
       {R"("blurred")"},
       "Editor"},
      // Without the application's name, the label is read without it.
      {{"screenshots", "screen_label"}, false, {R"("label":"document")"}, {}, ""},
      {{"screenshots", "active_app_name"}, false, {}, {R"("label")"}, {}},
      // A frame that shows nothing readable gets no label, only its reason.
      {{"screenshots", "screen_label", "active_app_name"},
       true,
       {R"("blurred":"custom")"},
       {R"("label")"},
       {}},
  };
  // Three displays, of which the second gives no picture.
  screens_.screens = {
      {{{0, 0}, {32, 20}}, platform::FakeScreenCapture::even(32, 20, 200, 10, 10)},
      {{{32, 0}, {32, 20}}, std::nullopt},
      {{{64, 0}, {32, 20}}, platform::FakeScreenCapture::even(32, 20, 10, 200, 10)}};
  for (const Case& each : cases) {
    SCOPED_TRACE(&each - cases);
    std::vector<std::optional<std::string>> labelled;
    Camera camera;
    camera.capture = [this] { return capture::capture_raw_all(screens_); };
    camera.label = [&](std::string_view, const std::optional<std::string>& app,
                       const std::optional<std::string>&) {
      labelled.push_back(app.value_or(""));
      return std::optional(capture::label::Label::Document);
    };
    ConsentGate gate = granting(each.scopes);
    if (each.blur_everything) gate.blur = blur::BlurList{.everything = true};
    if (each.packs) gate.packs = upload::PacksWire{.max_bytes = 1 << 20, .max_shots = 10};
    const Sensors sensors = script_.sensors();
    const auto records = runtime_.block_on(take_screenshots(runtime_, gate, sensors, camera));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find(R"("display":0)"), std::string::npos);
    EXPECT_NE(records[1].find(R"("display":1)"), std::string::npos);  // Not 2.
    for (const auto& record : records) {
      for (const auto& present : each.in_records) {
        EXPECT_NE(record.find(present), std::string::npos) << present;
      }
      for (const auto& absent : each.not_in_records) {
        EXPECT_EQ(record.find(absent), std::string::npos) << absent;
      }
    }
    if (each.labelled_app) {
      EXPECT_EQ(labelled, std::vector<std::optional<std::string>>(2, *each.labelled_app));
    } else {
      EXPECT_TRUE(labelled.empty());
    }
  }
}

}  // namespace
}  // namespace vemlar::pipeline
