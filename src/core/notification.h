#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/task.h"

namespace vemlar::core {

// Wakes tasks from any thread. A handle: copies share the one notification.
class Notification {
 public:
  Notification();
  // No moves: a handle always has its notification.
  Notification(const Notification&) = default;
  Notification& operator=(const Notification&) = default;

  // Wakes one waiter; when there is none, stores one wake-up (never more) for the next.
  void notify_one() const;
  // Wakes everyone waiting now and stores nothing.
  void notify_waiters() const;
  // Wakes everyone waiting now or later. For stop signals, which a busy task must not miss.
  void latch() const;
  [[nodiscard]] bool latched() const;

  bool operator==(const Notification&) const = default;

 private:
  friend class Waiter;
  struct State;
  std::shared_ptr<State> state_;
};

// One wait for the first of several notifications. It listens from the moment it is made, so a
// condition checked between making it and awaiting it cannot change unnoticed:
//
//   core::Waiter waiter(stop, send_now);
//   const auto woken_by = co_await waiter.wait_for(clock, 1s);
//   if (woken_by == stop) co_return;
//
// When several are already raised, the first named wins and the others keep their wake-ups.
class Waiter {
 public:
  template <typename... Notifications>
  explicit Waiter(const Notifications&... notifications) : watched_{notifications...} {
    listen();
  }
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Gives the notification that ended the wait.
  [[nodiscard]] Task<Notification> wait();
  // The same, or nothing when `timeout` passed first.
  [[nodiscard]] Task<std::optional<Notification>> wait_for(Clock& clock, Millis timeout);

 private:
  friend class Notification;
  class Slot;

  void listen();

  std::vector<Notification> watched_;
  std::shared_ptr<Slot> slot_;
};

[[nodiscard]] Task<> sleep(Clock& clock, Millis duration);

// The pause of a background task. True when `stop` cut it short.
[[nodiscard]] Task<bool> sleep_or_stop(Clock& clock, Millis duration, Notification stop);

}  // namespace vemlar::core
