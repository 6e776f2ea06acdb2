#include "core/clock.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>

#include "core/saturating.h"
#include "core/thread.h"

namespace vemlar::core {
namespace {

int64_t read_ms(clockid_t id) {
  timespec now{};
  if (clock_gettime(id, &now) != 0 || now.tv_sec < 0) return 0;
  return saturating_add(saturating_mul(now.tv_sec, 1000), now.tv_nsec / 1'000'000);
}

class SystemClock final : public Clock {
 public:
  int64_t wall_ms() const override { return read_ms(CLOCK_REALTIME); }

  // The monotonic clocks stop while the computer sleeps, which would turn the time asleep into a
  // clock error on every record made after waking.
  int64_t steady_ms() const override { return read_ms(CLOCK_BOOTTIME); }

  AlarmId set_alarm(Millis delay, std::function<void()> ring) override {
    std::call_once(started_, [this] {
      auto thread = start_thread("vemlar-alarms", [this] { ring_alarms(); });
      VEMLAR_CHECK(thread.has_value());
      thread->detach();
    });
    std::lock_guard lock(mutex_);
    const AlarmId id{saturating_add(steady_ms(), delay.count()), next_serial_++};
    const auto added = alarms_.emplace(id, std::move(ring)).first;
    if (added == alarms_.begin()) earliest_changed_.notify_one();
    return id;
  }

  void cancel_alarm(AlarmId id) override {
    std::lock_guard lock(mutex_);
    alarms_.erase(id);
  }

 private:
  // The wait below does not count time asleep; this bounds how late that can make an alarm.
  static constexpr Millis kLongestWait{10'000};

  [[noreturn]] void ring_alarms() {
    std::unique_lock lock(mutex_);
    for (;;) {
      earliest_changed_.wait(lock, [this] { return !alarms_.empty(); });
      const Millis left{saturating_sub(alarms_.begin()->first.first, steady_ms())};
      if (left > Millis::zero()) {
        earliest_changed_.wait_for(lock, std::min(left, kLongestWait));
        continue;
      }
      auto due = alarms_.extract(alarms_.begin());
      lock.unlock();
      run_guarded(due.mapped());
      due = {};
      lock.lock();
    }
  }

  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable earliest_changed_;
  std::map<AlarmId, std::function<void()>> alarms_;
  uint64_t next_serial_ = 0;
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: its thread runs until the process ends.
  static auto* const clock = new SystemClock;
  return *clock;
}

}  // namespace vemlar::core
