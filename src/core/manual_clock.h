#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "core/clock.h"

namespace vemlar::core {

// A clock that moves only when told to, for tests and benchmarks.
class ManualClock final : public Clock {
 public:
  static constexpr int64_t kDefaultWallMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
  static constexpr int64_t kDefaultSteadyMs = 1'000'000;

  explicit ManualClock(int64_t wall_ms = kDefaultWallMs, int64_t steady_ms = kDefaultSteadyMs)
      : wall_ms_(wall_ms), steady_ms_(steady_ms) {}

  int64_t wall_ms() const override;
  int64_t steady_ms() const override;
  AlarmId set_alarm(Millis delay, std::function<void()> ring) override;
  void cancel_alarm(AlarmId id) override;

  // Moves both clocks and rings the alarms that have come due.
  void advance(Millis by);
  // Moves the wall clock alone, as a person setting it would.
  void set_wall_ms(int64_t wall_ms);

  // Blocks until at least `count` alarms are set, that is, until that many tasks have gone to
  // sleep, and gives the time left to the earliest. Nothing when they never do.
  [[nodiscard]] std::optional<Millis> wait_for_alarms(size_t count = 1);
  // The time left to the earliest alarm, without waiting; nothing when none is set.
  [[nodiscard]] std::optional<Millis> next_alarm() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable alarm_set_;
  int64_t wall_ms_;
  int64_t steady_ms_;
  std::map<AlarmId, std::function<void()>> alarms_;
  uint64_t next_serial_ = 0;
};

}  // namespace vemlar::core
