#include "runtime/clock_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "core/saturating.h"
#include "core/text.h"

namespace vemlar::clock_error {
namespace {

std::mutex anchor_mutex;
std::optional<int64_t> TRUE_LESS_STEADY;

void set_anchor(std::optional<int64_t> anchor) {
  std::lock_guard lock(anchor_mutex);
  TRUE_LESS_STEADY = anchor;
}

std::optional<std::chrono::sys_days> pop_date(std::string_view& text) {
  constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = core::parse_integer<uint8_t>(core::pop_field(text, ' '));
  const auto month = std::find(kMonths.begin(), kMonths.end(), core::pop_field(text, ' '));
  // As wide as std::chrono::year, which would wrap anything wider into a year that looks right.
  const auto year = core::parse_integer<int16_t>(core::pop_field(text, ' '));
  if (!day || month == kMonths.end() || !year) return std::nullopt;
  const auto date = std::chrono::year(*year) / static_cast<int>(month - kMonths.begin() + 1) / *day;
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<std::chrono::seconds> time_of_day(std::string_view text) {
  const auto hour = core::parse_integer<uint8_t>(core::pop_field(text, ':'));
  const auto minute = core::parse_integer<uint8_t>(core::pop_field(text, ':'));
  const auto second = core::parse_integer<uint8_t>(core::pop_field(text, ':'));
  if (!hour || !minute || !second || *hour > 23 || *minute > 59) return std::nullopt;
  // Unix time has no leap second.
  return std::chrono::seconds(*hour * 3600 + *minute * 60 + std::min<int>(*second, 59));
}

}  // namespace

std::optional<int64_t> date_header_ms(std::string_view header) {
  const size_t weekday_end = header.find(", ");
  if (weekday_end == std::string_view::npos) return std::nullopt;
  header.remove_prefix(weekday_end + 2);
  const auto date = pop_date(header);
  const auto time = time_of_day(core::pop_field(header, ' '));
  if (!date || !time || core::pop_field(header, ' ') != "GMT") return std::nullopt;
  return core::Millis((*date + *time).time_since_epoch()).count();
}

void observe(const core::Clock& clock, int64_t true_ms) {
  const int64_t steady_ms = clock.steady_ms();
  if (steady_ms > 0) set_anchor(core::saturating_sub(true_ms, steady_ms));
}

std::optional<int64_t> anchor() {
  std::lock_guard lock(anchor_mutex);
  return TRUE_LESS_STEADY;
}

std::optional<int64_t> now_s(const core::Clock& clock) {
  const std::optional<int64_t> known = anchor();
  if (!known) return std::nullopt;
  return error_s(core::saturating_sub(clock.wall_ms(), clock.steady_ms()), *known);
}

int64_t error_s(int64_t wall_less_steady_ms, int64_t anchor) {
  const int64_t error_ms = core::saturating_sub(wall_less_steady_ms, anchor);
  return core::floor_div(core::saturating_add(error_ms, 500), 1000);
}

void forget() { set_anchor(std::nullopt); }

}  // namespace vemlar::clock_error
