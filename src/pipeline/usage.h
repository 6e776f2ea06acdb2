#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/consent.h"
#include "queue/payloads.h"

// Application usage in 5-minute blocks: how long each application (and page) was in front.
namespace vemlar::usage {

// The scopes that decide what a block may report; a block ends when they change.
struct ConsentSnapshot {
  bool active_app_name = false;
  bool window_title = false;
  bool visited_url = false;
  bool idle_activity_level = false;

  [[nodiscard]] static ConsentSnapshot of(const consent::ConsentGate& gate);
  bool operator==(const ConsentSnapshot&) const = default;
};

// One look at the front application.
struct Sample {
  std::string app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> url;
  std::optional<std::string> title;
  int64_t now_ms = 0;
  bool active = false;
};

struct UsageKey {
  std::string app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> url;

  auto operator<=>(const UsageKey&) const = default;
  bool operator==(const UsageKey&) const = default;
};

struct KeyTally {
  std::map<std::string, uint64_t> titles;  // Credited ms per window title.
  uint64_t total_ms = 0;
  uint64_t active_ms = 0;
  uint32_t samples = 0;
};

// Where a sample was counted, and for how long.
struct Credit {
  UsageKey key;
  int64_t credit_ms = 0;
};

// A new key beyond this many goes under a coarser one, so a block stays small.
inline constexpr size_t kMaxKeys = 30;
inline constexpr int64_t kBucketMs = 300'000;

struct UsageBlock {
  std::optional<int64_t> last_sample_ms;
  std::map<UsageKey, KeyTally> tallies;
  int64_t bucket = 0;
  int64_t start_ms = 0;
  int64_t step_ms = 5000;
  ConsentSnapshot consent;

  [[nodiscard]] static UsageBlock open(const ConsentSnapshot& consent, int64_t now_ms);

  Credit record(const Sample& sample);
  // The block's records, as far as `gate` allows them, sorted by application then address.
  [[nodiscard]] static std::vector<ingest::AppUsagePayload> drain(UsageBlock block,
                                                                  const consent::ConsentGate& gate);
};

// The title in front longest; ties go to the longer title, then to the one that sorts last.
[[nodiscard]] std::optional<std::string> longest_title(
    const std::map<std::string, uint64_t>& titles);

}  // namespace vemlar::usage
