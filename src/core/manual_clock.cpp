#include "core/manual_clock.h"

#include <vector>

#include "core/saturating.h"

namespace vemlar::core {

int64_t ManualClock::wall_ms() const {
  std::lock_guard lock(mutex_);
  return wall_ms_;
}

int64_t ManualClock::steady_ms() const {
  std::lock_guard lock(mutex_);
  return steady_ms_;
}

Clock::AlarmId ManualClock::set_alarm(Millis delay, std::function<void()> ring) {
  std::unique_lock lock(mutex_);
  const AlarmId id{saturating_add(steady_ms_, delay.count()), next_serial_++};
  if (delay <= Millis::zero()) {
    lock.unlock();
    ring();
    return id;
  }
  alarms_.emplace(id, std::move(ring));
  alarm_set_.notify_all();
  return id;
}

void ManualClock::cancel_alarm(AlarmId id) {
  std::lock_guard lock(mutex_);
  alarms_.erase(id);
}

void ManualClock::advance(Millis by) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    wall_ms_ = saturating_add(wall_ms_, by.count());
    steady_ms_ = saturating_add(steady_ms_, by.count());
    while (!alarms_.empty() && alarms_.begin()->first.first <= steady_ms_) {
      due.push_back(std::move(alarms_.extract(alarms_.begin()).mapped()));
    }
  }
  for (const auto& ring : due) ring();
}

void ManualClock::set_wall_ms(int64_t wall_ms) {
  std::lock_guard lock(mutex_);
  wall_ms_ = wall_ms;
}

std::optional<Millis> ManualClock::wait_for_alarms(size_t count) {
  constexpr std::chrono::seconds kPatience{60};
  std::unique_lock lock(mutex_);
  const auto enough = [&] { return !alarms_.empty() && alarms_.size() >= count; };
  if (!alarm_set_.wait_for(lock, kPatience, enough)) return std::nullopt;
  return Millis(alarms_.begin()->first.first - steady_ms_);
}

std::optional<Millis> ManualClock::next_alarm() const {
  std::lock_guard lock(mutex_);
  if (alarms_.empty()) return std::nullopt;
  return Millis(alarms_.begin()->first.first - steady_ms_);
}

}  // namespace vemlar::core
