#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace vemlar::core {

using Millis = std::chrono::milliseconds;

// All the agent knows of time. Tests hand out a ManualClock instead of sleeping. Thread-safe.
class Clock {
 public:
  // The steady time at which an alarm is due, and a serial number.
  using AlarmId = std::pair<int64_t, uint64_t>;

  virtual ~Clock() = default;

  // Unix milliseconds as the computer believes them; 0 before 1970.
  [[nodiscard]] virtual int64_t wall_ms() const = 0;
  // Milliseconds since boot, time asleep included. Setting the wall clock does not move it.
  [[nodiscard]] virtual int64_t steady_ms() const = 0;

  // Calls `ring` once, on any thread, after `delay`. It must not block, and it may still be running
  // when cancel_alarm returns. Tasks use core::sleep and core::Waiter instead.
  virtual AlarmId set_alarm(Millis delay, std::function<void()> ring) = 0;
  virtual void cancel_alarm(AlarmId id) = 0;
};

// The computer's own clocks.
Clock& system_clock();

}  // namespace vemlar::core
