#include "pipeline/usage.h"

#include <algorithm>
#include <limits>

#include "core/saturating.h"
#include "core/text.h"

namespace vemlar::usage {
namespace {

using consent::ConsentScope;

uint64_t add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

uint32_t add(uint32_t a, uint32_t b) {
  uint32_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint32_t>::max() : sum;
}

uint32_t rounded_seconds(uint64_t ms) {
  return static_cast<uint32_t>(
      std::min<uint64_t>(add(ms, uint64_t{500}) / 1000, std::numeric_limits<uint32_t>::max()));
}

void merge_into(KeyTally& into, const KeyTally& from) {
  into.total_ms = add(into.total_ms, from.total_ms);
  into.active_ms = add(into.active_ms, from.active_ms);
  into.samples = add(into.samples, from.samples);
  for (const auto& [title, ms] : from.titles) into.titles[title] = add(into.titles[title], ms);
}

}  // namespace

ConsentSnapshot ConsentSnapshot::of(const consent::ConsentGate& gate) {
  return {.active_app_name = gate.allows(ConsentScope::ActiveAppName),
          .window_title = gate.allows(ConsentScope::WindowTitle),
          .visited_url = gate.allows(ConsentScope::VisitedUrl),
          .idle_activity_level = gate.allows(ConsentScope::IdleActivityLevel)};
}

UsageBlock UsageBlock::open(const ConsentSnapshot& consent, int64_t now_ms) {
  UsageBlock block;
  block.bucket = core::floor_div(now_ms, kBucketMs);
  block.start_ms = now_ms;
  block.consent = consent;
  return block;
}

Credit UsageBlock::record(const Sample& sample) {
  const int64_t credit =
      last_sample_ms ? std::clamp<int64_t>(core::saturating_sub(sample.now_ms, *last_sample_ms), 0,
                                           core::saturating_mul(2, step_ms))
                     : step_ms;

  UsageKey key{sample.app_name, sample.bundle_id, sample.url};
  if (!tallies.contains(key) && tallies.size() > kMaxKeys) {
    UsageKey without_url{sample.app_name, sample.bundle_id, std::nullopt};
    key = tallies.contains(without_url) ? std::move(without_url)
                                        : UsageKey{"(other)", std::nullopt, std::nullopt};
  }

  KeyTally& tally = tallies[key];
  const auto credit_ms = static_cast<uint64_t>(credit);
  tally.total_ms = add(tally.total_ms, credit_ms);
  if (sample.active) tally.active_ms = add(tally.active_ms, credit_ms);
  tally.samples = add(tally.samples, uint32_t{1});
  if (sample.title && !sample.title->empty()) {
    tally.titles[*sample.title] = add(tally.titles[*sample.title], credit_ms);
  }
  last_sample_ms = sample.now_ms;
  return {std::move(key), credit};
}

std::vector<ingest::AppUsagePayload> UsageBlock::drain(UsageBlock block,
                                                       const consent::ConsentGate& gate) {
  if (!gate.allows(ConsentScope::ActiveAppName)) return {};
  const bool with_url = gate.allows(ConsentScope::VisitedUrl);
  const bool with_title = gate.allows(ConsentScope::WindowTitle);
  const bool with_active = gate.allows(ConsentScope::IdleActivityLevel);

  std::map<UsageKey, KeyTally> merged;
  for (auto& [key, tally] : block.tallies) {
    UsageKey shown{key.app_name, key.bundle_id, with_url ? key.url : std::nullopt};
    merge_into(merged[std::move(shown)], tally);
  }

  constexpr uint32_t kMost = 3600;
  std::vector<ingest::AppUsagePayload> records;
  records.reserve(merged.size());
  for (const auto& [key, tally] : merged) {
    ingest::AppUsagePayload record;
    record.app_name = key.app_name;
    record.app_id = key.bundle_id;
    record.seconds = std::clamp(rounded_seconds(tally.total_ms), uint32_t{1}, kMost);
    record.sample_count = std::clamp(tally.samples, uint32_t{1}, kMost);
    if (with_active)
      record.active_seconds = std::min(record.seconds, rounded_seconds(tally.active_ms));
    record.url = key.url;
    if (with_title) record.title = longest_title(tally.titles);
    records.push_back(std::move(record));
  }
  // The map already orders by name, then by address with none first; the bundle id is the last
  // tie-break, which a stable sort on name and address keeps.
  std::ranges::stable_sort(records, [](const auto& a, const auto& b) {
    return std::tie(a.app_name, a.url) < std::tie(b.app_name, b.url);
  });
  return records;
}

std::optional<std::string> longest_title(const std::map<std::string, uint64_t>& titles) {
  const std::pair<const std::string, uint64_t>* best = nullptr;
  size_t best_length = 0;
  for (const auto& entry : titles) {
    const size_t length = core::count_scalars(entry.first);
    // The map is in byte order, so a later equal entry sorts last.
    if (!best || entry.second > best->second ||
        (entry.second == best->second && length >= best_length)) {
      best = &entry;
      best_length = length;
    }
  }
  if (!best) return std::nullopt;
  return best->first;
}

}  // namespace vemlar::usage
