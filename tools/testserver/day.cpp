#include "testserver/day.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace vemlar::testserver {
namespace {

constexpr int64_t kDayMs = int64_t{24} * 60 * 60 * 1000;
constexpr std::string_view kClockedIn = "activity.session.clocked_in";
constexpr std::string_view kClockedOut = "activity.session.clocked_out";

std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  const char* const end = text.data() + at + count;
  const auto [stop, error] = std::from_chars(text.data() + at, end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// "2026-03-05T09:05:00Z", with or without a fraction of a second, as the agent writes its times.
std::optional<int64_t> utc_ms(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.back() != 'Z') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  int64_t ms = 0;
  const std::string_view fraction = text.substr(19, text.size() - 20);
  if (!fraction.empty()) {
    if (fraction[0] != '.' || fraction.size() < 2) return std::nullopt;
    for (size_t i = 1; i < fraction.size(); ++i) {
      if (fraction[i] < '0' || fraction[i] > '9') return std::nullopt;
      if (i <= 3) ms += (fraction[i] - '0') * (i == 1 ? 100 : i == 2 ? 10 : 1);
    }
  }
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * kDayMs + ((*hour * 60 + *minute) * 60 + *second) * int64_t{1000} + ms;
}

template <typename T>
std::optional<T> member(const json::Value& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  auto value = json::from_value<T>(object[key]);
  return value ? std::optional<T>(std::move(*value)) : std::nullopt;
}

}  // namespace

Day::Day(const core::Clock& clock, Devices& devices, const Intake& intake)
    : clock_(clock), intake_(intake) {
  devices.route("GET", "/v1/day", [this](const Request&, const Device& device) {
    {
      std::lock_guard lock(mutex_);
      const auto found = summaries_.find(device.id);
      if (found != summaries_.end()) return json_response(found->second);
    }
    const std::optional<json::Value> summary = counted(device.id);
    return summary ? json_response(*summary) : refusal(404, "no summary");
  });
}

void Day::set(const core::Uuid& device_id, std::optional<json::Value> summary) {
  std::lock_guard lock(mutex_);
  if (summary) {
    summaries_[device_id] = std::move(*summary);
  } else {
    summaries_.erase(device_id);
  }
}

std::optional<json::Value> Day::counted(const core::Uuid& device_id) const {
  // Each punch once, however often it was sent, at the server's time of it.
  std::set<core::Uuid> seen;
  std::vector<std::pair<int64_t, bool>> punches;
  for (const Intake::Record& record : intake_.records()) {
    const auto type = member<std::string>(record.fields, "type");
    if (record.device != device_id || (type != kClockedIn && type != kClockedOut)) continue;
    const auto at = utc_ms(member<std::string>(record.fields, "capturedAt").value_or(""));
    const int64_t ahead_ms = member<int64_t>(record.fields, "clockErrS").value_or(0) * 1000;
    if (!at || !seen.insert(record.id).second) continue;
    punches.emplace_back(*at - ahead_ms, type == kClockedIn);
  }
  if (punches.empty()) return std::nullopt;
  std::sort(punches.begin(), punches.end());

  const int64_t now = clock_.wall_ms();
  const int64_t midnight = now - (now % kDayMs + kDayMs) % kDayMs;
  const auto today = [&](int64_t from, int64_t to) {
    return std::max<int64_t>(0, std::min(to, now) - std::max(from, midnight));
  };
  int64_t worked_ms = 0;
  std::optional<int64_t> since;
  for (const auto& [at, clocked_in] : punches) {
    if (clocked_in && !since) since = at;
    if (!clocked_in && since) {
      worked_ms += today(*since, at);
      since.reset();
    }
  }
  if (since) worked_ms += today(*since, now);
  return json::Value{{"workedSeconds", worked_ms / 1000}, {"idleSeconds", nullptr}};
}

}  // namespace vemlar::testserver
