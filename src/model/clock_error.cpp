#include "model/clock_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "core/saturating.h"
#include "core/text.h"

namespace vemlar::clock_error {
namespace {

// One answer may move the server's time this far from what is known, or from the computer's own
// clock, without another to bear it out: a proxy or a balancer with a wrong clock must not make
// the queue look weeks old.
constexpr int64_t kTrustedMoveMs = 86'400'000;
// The other answer must come at least this long after the first, and agree with it to within
// less: a cached answer that repeats one date drifts away from it.
constexpr int64_t kSecondAnswerAfterMs = 10'000;
constexpr int64_t kAgreementMs = 5'000;

struct Unconfirmed {
  int64_t true_less_steady;
  int64_t heard_at_steady_ms;
};

std::mutex anchor_mutex;
std::optional<int64_t> TRUE_LESS_STEADY;
std::optional<Unconfirmed> unconfirmed;

bool within(int64_t a, int64_t b, int64_t distance) {
  return core::saturating_sub(std::max(a, b), std::min(a, b)) <= distance;
}

void set_anchor(std::optional<int64_t> anchor) {
  std::lock_guard lock(anchor_mutex);
  TRUE_LESS_STEADY = anchor;
  unconfirmed.reset();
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
  if (steady_ms <= 0) return;
  const int64_t heard = core::saturating_sub(true_ms, steady_ms);
  const int64_t own = core::saturating_sub(clock.wall_ms(), steady_ms);

  std::lock_guard lock(anchor_mutex);
  const bool near_known = TRUE_LESS_STEADY && within(heard, *TRUE_LESS_STEADY, kTrustedMoveMs);
  const bool borne_out =
      unconfirmed && within(heard, unconfirmed->true_less_steady, kAgreementMs) &&
      core::saturating_sub(steady_ms, unconfirmed->heard_at_steady_ms) >= kSecondAnswerAfterMs;
  if (near_known || within(heard, own, kTrustedMoveMs) || borne_out) {
    TRUE_LESS_STEADY = heard;
    unconfirmed.reset();
  } else if (!unconfirmed || !within(heard, unconfirmed->true_less_steady, kAgreementMs)) {
    unconfirmed = {heard, steady_ms};
  }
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
