#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/idle_setting.h"

namespace vemlar::idle {

// How long one application stayed in front within one 5-minute bucket of a stretch.
struct Cut {
  std::string app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> url;
  int64_t bucket_start_ms = 0;
  int64_t at_ms = 0;  // The later of the stretch's start and the bucket's.
  int64_t total_ms = 0;

  bool operator==(const Cut&) const = default;
};

// A stretch that is still going on.
struct Open {
  std::vector<Cut> cuts;
  int64_t start_ms = 0;
  int64_t last_tick_ms = 0;
  bool locked = false;  // The screen was locked as it began.

  bool operator==(const Open&) const = default;
};

struct Stretch {
  std::vector<Cut> cuts;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool locked = false;

  bool operator==(const Stretch&) const = default;
};

// What the capture loop saw at one tick.
struct Tick {
  std::optional<int64_t> since_ms;          // Clock-in.
  std::optional<int64_t> last_auto_out_ms;  // Given only once capturing has stopped.
  std::optional<std::string> app_name;      // This tick's usage sample, if any.
  std::optional<std::string> bundle_id;
  std::optional<std::string> url;
  std::optional<std::chrono::milliseconds> idle;  // Since the last input; none when unreadable.
  int64_t now_ms = 0;
  int64_t bucket = 0;  // now_ms / 300,000, rounded down.
  int64_t credit_ms = 0;
  bool capturing = false;
  bool locked = false;
  bool meeting = false;
};

inline constexpr int64_t kLongestStretchMs = 43'200'000;

// Turns one reading per tick into closed idle stretches, each with the applications left in front.
class IdleTracker {
 public:
  // At most one closed stretch per tick. `tick_ms` is the loop's period.
  [[nodiscard]] std::optional<Stretch> feed(const Tick& tick, int64_t tick_ms);
  // Closes the open stretch at `at_ms`; a stretch too short to count is dropped.
  [[nodiscard]] std::optional<Stretch> close(int64_t at_ms);
  // Closes a stretch kept by an earlier run at its last tick, in place of the open one.
  [[nodiscard]] std::optional<Stretch> recover(Open restored);
  // As new: nothing open, 180 s, no meeting seen, not capped.
  void reset();

  void set_threshold(std::chrono::milliseconds threshold) { threshold_ = threshold; }
  [[nodiscard]] const std::optional<Open>& open() const { return open_; }

 private:
  [[nodiscard]] bool qualifies(const Open& open, int64_t end_ms) const;
  void start(const Tick& tick, int64_t last_input_ms);

  std::optional<Open> open_;
  std::chrono::milliseconds threshold_ = std::chrono::seconds(180);
  int64_t last_active_ms_ = std::numeric_limits<int64_t>::min();  // The last meeting tick.
  bool capped_ = false;  // A stretch reached 12 h; no new one until the person is back.
};

// Whether the application, or the page's host, is one that `meeting_apps` names.
[[nodiscard]] bool is_meeting(std::string_view app_name, const std::optional<std::string>& url,
                              const std::vector<std::string>& meeting_apps);

}  // namespace vemlar::idle
