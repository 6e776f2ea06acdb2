#include "runtime/clock_error.h"

#include <gtest/gtest.h>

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
  core::ManualClock clock(/*wall_ms=*/0, /*steady_ms=*/5000);
  EXPECT_EQ(now_s(clock), std::nullopt);

  observe(clock, 1);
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

}  // namespace
}  // namespace vemlar::clock_error
