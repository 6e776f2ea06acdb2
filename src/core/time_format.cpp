#include "core/time_format.h"

#include <chrono>

#include <fmt/core.h>

namespace vemlar::core {

std::optional<std::string> format_rfc3339(int64_t unix_ms) {
  using namespace std::chrono;
  constexpr int64_t kStartOfYear0 = -62'167'219'200'000;
  constexpr int64_t kEndOfYear9999 = 253'402'300'799'999;
  if (unix_ms < kStartOfYear0 || unix_ms > kEndOfYear9999) return std::nullopt;

  const sys_time<milliseconds> moment{milliseconds(unix_ms)};
  const sys_days midnight = floor<days>(moment);
  const year_month_day date(midnight);
  const hh_mm_ss time(moment - midnight);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  if (const auto fraction = time.subseconds().count(); fraction != 0) {
    text += fmt::format(".{:03}", fraction);
    text.erase(text.find_last_not_of('0') + 1);
  }
  return text + 'Z';
}

}  // namespace vemlar::core
