#include "pipeline/idle.h"

#include <algorithm>

#include "core/saturating.h"
#include "model/blur.h"

namespace vemlar::idle {
namespace {

constexpr int64_t kBucketMs = 300'000;
constexpr int64_t kShortestMs = 60'000;      // No stretch counts below a minute.
constexpr int64_t kAutoOutSlackMs = 60'000;  // How far before a stretch a clock-out still ends it.

}  // namespace

std::optional<Stretch> IdleTracker::feed(const Tick& tick, int64_t tick_ms) {
  tick_ms = std::max<int64_t>(tick_ms, 1);
  const int64_t now = tick.now_ms;

  if (!tick.capturing) {
    capped_ = false;
    int64_t at = now;
    // An automatic clock-out that the loop learns of a tick late still ends the stretch on time.
    if (open_ && tick.last_auto_out_ms &&
        *tick.last_auto_out_ms >= core::saturating_sub(open_->start_ms, kAutoOutSlackMs)) {
      at = std::min(*tick.last_auto_out_ms, now);
    }
    return close(at);
  }
  if (tick.meeting && !tick.locked) {
    capped_ = false;
    last_active_ms_ = now;
    return close(now);
  }
  if (!tick.idle) return std::nullopt;

  const int64_t idle_ms = tick.idle->count();
  const int64_t last_input = core::saturating_sub(now, idle_ms);
  if (idle_ms < tick_ms) {
    capped_ = false;
    if (!open_) return std::nullopt;
    return close(std::max(open_->start_ms, last_input));
  }

  std::optional<Stretch> result;
  if (open_ &&
      last_input <= core::saturating_add(open_->start_ms, std::max<int64_t>(tick_ms, 1000))) {
    if (capped_) return std::nullopt;
  } else if (open_) {
    // There was input since the stretch began: it ended there, and a new one starts from it.
    Open ended = std::move(*open_);
    open_.reset();
    const int64_t end =
        std::min(last_input, core::saturating_add(ended.start_ms, kLongestStretchMs));
    if (qualifies(ended, end)) {
      result = Stretch{std::move(ended.cuts), ended.start_ms, end, ended.locked};
    }
    capped_ = false;
    start(tick, last_input);
  } else {
    if (capped_) return std::nullopt;
    start(tick, last_input);
  }

  Open& open = *open_;
  open.last_tick_ms = now;
  if (tick.locked && !open.locked &&
      core::saturating_sub(now, open.start_ms) <= 3 * std::max<int64_t>(tick_ms, 5000)) {
    open.locked = true;
  }
  if (tick.app_name) {
    const int64_t bucket_start = core::saturating_mul(tick.bucket, kBucketMs);
    const int64_t at = std::max(open.start_ms, bucket_start);
    const auto same = std::find_if(open.cuts.begin(), open.cuts.end(), [&](const Cut& cut) {
      return cut.bucket_start_ms == bucket_start && cut.at_ms == at &&
             cut.app_name == *tick.app_name && cut.bundle_id == tick.bundle_id &&
             cut.url == tick.url;
    });
    if (same != open.cuts.end()) {
      same->total_ms = core::saturating_add(same->total_ms, tick.credit_ms);
    } else {
      open.cuts.push_back(
          Cut{*tick.app_name, tick.bundle_id, tick.url, bucket_start, at, tick.credit_ms});
    }
  }
  if (core::saturating_sub(now, open.start_ms) >= kLongestStretchMs) {
    capped_ = true;
    if (result) return result;
    return close(core::saturating_add(open.start_ms, kLongestStretchMs));
  }
  return result;
}

std::optional<Stretch> IdleTracker::close(int64_t at_ms) {
  if (!open_) return std::nullopt;
  Open ended = std::move(*open_);
  open_.reset();
  const int64_t end = std::min(at_ms, core::saturating_add(ended.start_ms, kLongestStretchMs));
  if (!qualifies(ended, end)) return std::nullopt;
  return Stretch{std::move(ended.cuts), ended.start_ms, end, ended.locked};
}

std::optional<Stretch> IdleTracker::recover(Open restored) {
  const int64_t at = restored.last_tick_ms;
  open_ = std::move(restored);
  return close(at);
}

void IdleTracker::reset() { *this = IdleTracker(); }

bool IdleTracker::qualifies(const Open& open, int64_t end_ms) const {
  const int64_t length = core::saturating_sub(end_ms, open.start_ms);
  if (open.locked) return length >= kShortestMs;
  const int64_t threshold = threshold_.count();
  return length >= std::max(threshold, kShortestMs);
}

void IdleTracker::start(const Tick& tick, int64_t last_input_ms) {
  // Never before the clock-in, nor before the last tick spent in a meeting.
  int64_t start = std::max(last_input_ms, last_active_ms_);
  if (tick.since_ms) start = std::max(start, *tick.since_ms);
  open_ = Open{.cuts = {}, .start_ms = start, .last_tick_ms = tick.now_ms, .locked = false};
}

bool is_meeting(std::string_view app_name, const std::optional<std::string>& url,
                const std::vector<std::string>& meeting_apps) {
  const auto named = [&](std::string_view name) {
    const std::string key = blur::app_key(name);
    if (key.empty()) return false;
    return std::any_of(meeting_apps.begin(), meeting_apps.end(),
                       [&](const std::string& entry) { return blur::app_key(entry) == key; });
  };
  if (named(app_name)) return true;
  if (!url) return false;
  const auto host = blur::host_of(*url);
  return host && named(*host);
}

}  // namespace vemlar::idle
