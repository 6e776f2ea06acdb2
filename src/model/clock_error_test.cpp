#include "model/clock_error.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/manual_clock.h"

namespace vemlar::clock_error {
namespace {

constexpr std::string_view kHeader = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr int64_t kHeaderMs = 784'111'777'000;

TEST(DateHeader, ReadsTheFixedForm) {
  const std::pair<std::string_view, int64_t> cases[] = {
      {kHeader, kHeaderMs},
      {"any, +6 Nov 1994 8:49:037:ignored GMT ignored", kHeaderMs},
      {"Sun, 06 Nov 1994 08:49:60 GMT", kHeaderMs + 22'000},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1'709'164'800'000},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1000},
  };
  for (const auto& [header, unix_ms] : cases) EXPECT_EQ(date_header_ms(header), unix_ms) << header;
}

TEST(DateHeader, RefusesEverythingElse) {
  for (const char* header : {
           "",
           "Sunday, 06-Nov-94 08:49:37 GMT",
           "Sun Nov  6 08:49:37 1994",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Sun, 06 Nov 1994 08:49:37",
           "Sun, 06 NOV 1994 08:49:37 GMT",
           "Sun,  06 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:00 GMT",
           "Sun, 06 Nov 1994 08:49 GMT",
           "Sun, 29 Feb 2023 08:49:37 GMT",
           "Sun, 00 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 67530 08:49:37 GMT",
       }) {
    EXPECT_EQ(date_header_ms(header), std::nullopt) << header;
  }
}

TEST(ClockError, IsTheWallClocksLeadOnTheServerToTheNearestSecond) {
  forget();
  core::ManualClock clock(/*wall_ms=*/kHeaderMs - 3'600'000, /*steady_ms=*/5000);
  EXPECT_EQ(now_s(clock), std::nullopt);

  observe(clock, kHeaderMs - 7'200'000);
  observe(clock, date_header_ms(kHeader).value());
  observe(core::ManualClock(0, /*steady_ms=*/0), 1);  // An unreadable steady clock tells nothing.
  EXPECT_EQ(anchor(), kHeaderMs - 5000);

  clock.advance(std::chrono::minutes(1));
  const std::pair<int64_t, int64_t> leads[] = {
      {0, 0}, {2400, 2}, {2500, 3}, {-1500, -1}, {-1501, -2}, {-86'400'000, -86'400},
  };
  for (const auto& [lead_ms, lead_s] : leads) {
    clock.set_wall_ms(kHeaderMs + 60'000 + lead_ms);
    EXPECT_EQ(now_s(clock), lead_s) << lead_ms;
  }
  EXPECT_EQ(error_s(INT64_MAX, INT64_MIN), INT64_MAX / 1000);
}

TEST(ClockError, TakesATimeFarFromOursOnlyWhenALaterAnswerAgrees) {
  constexpr int64_t kDay = 86'400'000;
  struct Heard {
    int64_t after_ms;  // The last answer, or the start.
    int64_t ahead_ms;  // Of our own clock.
  };
  const struct {
    const char* what;
    std::vector<Heard> answers;
    std::optional<int64_t> ahead_ms;
  } kCases[] = {
      {"within a day of our clock", {{0, kDay}}, kDay},
      {"one far answer", {{0, 15 * kDay}}, std::nullopt},
      {"a second that agrees", {{0, 15 * kDay}, {10'000, 15 * kDay + 5'000}}, 15 * kDay + 5'000},
      {"a second that comes too soon", {{0, 15 * kDay}, {9'999, 15 * kDay}}, std::nullopt},
      {"a date that stands still", {{0, 15 * kDay}, {10'000, 15 * kDay - 10'000}}, std::nullopt},
      {"a third that agrees with the second",
       {{0, 15 * kDay}, {20'000, 16 * kDay}, {10'000, 16 * kDay}},
       16 * kDay},
      {"within a day of the known time",
       {{0, 15 * kDay}, {10'000, 15 * kDay}, {1000, 16 * kDay}},
       16 * kDay},
      {"a far answer leaves the known time alone", {{0, -kDay}, {1000, 100 * kDay}}, -kDay},
      {"a near answer in between is taken and the far one forgotten",
       {{0, 15 * kDay}, {5000, 0}, {10'000, 15 * kDay}},
       0},
  };
  for (const auto& [what, answers, ahead_ms] : kCases) {
    forget();
    core::ManualClock clock;
    const int64_t own = clock.wall_ms() - clock.steady_ms();
    for (const auto& [after_ms, ahead] : answers) {
      clock.advance(std::chrono::milliseconds(after_ms));
      observe(clock, clock.wall_ms() + ahead);
    }
    const std::optional<int64_t> anchored = anchor();
    EXPECT_EQ(anchored ? std::optional(*anchored - own) : std::nullopt, ahead_ms) << what;
  }
}

}  // namespace
}  // namespace vemlar::clock_error
