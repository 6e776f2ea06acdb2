#include "core/notification.h"

#include <deque>
#include <limits>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/scope_exit.h"

namespace vemlar::core {

namespace asio = boost::asio;

namespace {

// Told first when a runtime shuts down, before Asio abandons the tasks parked in its channels.
// Asio takes those away under a lock of its own, not the channel's, so a wake-up from another
// thread must not reach into a channel from then on.
class ParkingLot : public asio::execution_context::service {
 public:
  struct State {
    std::mutex mutex;
    bool closed = false;
  };

  static asio::execution_context::id id;

  explicit ParkingLot(asio::execution_context& context)
      : asio::execution_context::service(context), state_(std::make_shared<State>()) {}

  [[nodiscard]] std::shared_ptr<State> state() const { return state_; }

 private:
  void shutdown() override {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }

  std::shared_ptr<State> state_;
};

asio::execution_context::id ParkingLot::id;

}  // namespace

// Where the first cause of a wake-up is recorded. The sleeping task is parked in an Asio channel
// rather than here, so that a runtime that shuts down owns it and can destroy it.
class Waiter::Slot {
 public:
  static constexpr size_t kTimedOut = std::numeric_limits<size_t>::max();

  // False when another cause came first.
  bool fire(size_t cause) {
    std::lock_guard lock(mutex_);
    if (cause_) return false;
    cause_ = cause;
    if (alarm_) alarm_->first->cancel_alarm(alarm_->second);
    if (parked_ != nullptr) {
      std::lock_guard open(lot_->mutex);
      if (!lot_->closed) parked_->try_send(boost::system::error_code{});
    }
    return true;
  }

  // Has the alarm withdrawn as soon as the wait is decided, not only when the task next runs.
  void adopt_alarm(Clock& clock, Clock::AlarmId id) {
    std::lock_guard lock(mutex_);
    if (cause_) {
      clock.cancel_alarm(id);
    } else {
      alarm_.emplace(&clock, id);
    }
  }

  Task<size_t> cause() {
    const auto executor = co_await asio::this_coro::executor;
    Channel channel(executor, 1);
    // Only after the channel: the service made last is told of a shutdown first.
    auto lot =
        asio::use_service<ParkingLot>(asio::query(executor, asio::execution::context)).state();
    const ScopeExit unpark([this] { park(nullptr, nullptr); });
    if (!park(&channel, std::move(lot))) co_await channel.async_receive(asio::use_awaitable);
    co_return *cause_;
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // True when there already is a cause.
  bool park(Channel* channel, std::shared_ptr<ParkingLot::State> lot) {
    std::lock_guard lock(mutex_);
    parked_ = channel;
    lot_ = std::move(lot);
    return cause_.has_value();
  }

  std::mutex mutex_;
  std::optional<size_t> cause_;
  std::optional<std::pair<Clock*, Clock::AlarmId>> alarm_;
  Channel* parked_ = nullptr;
  std::shared_ptr<ParkingLot::State> lot_;  // that of the runtime where it is parked
};

struct Notification::State {
  struct Listener {
    Waiter::Slot* slot;  // Its Waiter removes the listener before the slot goes.
    size_t cause;
  };

  void wake_all() {
    for (const Listener& listener : listeners) listener.slot->fire(listener.cause);
    listeners.clear();
  }

  std::mutex mutex;
  std::deque<Listener> listeners;
  bool stored = false;
  bool latched = false;
};

Notification::Notification() : state_(std::make_shared<State>()) {}

void Notification::notify_one() const {
  std::lock_guard lock(state_->mutex);
  while (!state_->listeners.empty()) {
    const State::Listener listener = state_->listeners.front();
    state_->listeners.pop_front();
    if (listener.slot->fire(listener.cause)) return;
  }
  state_->stored = true;
}

void Notification::notify_waiters() const {
  std::lock_guard lock(state_->mutex);
  state_->wake_all();
}

void Notification::latch() const {
  std::lock_guard lock(state_->mutex);
  state_->latched = true;
  state_->wake_all();
}

bool Notification::latched() const {
  std::lock_guard lock(state_->mutex);
  return state_->latched;
}

void Waiter::listen() {
  slot_ = std::make_shared<Slot>();
  for (size_t i = 0; i < watched_.size(); ++i) {
    Notification::State& state = *watched_[i].state_;
    std::lock_guard lock(state.mutex);
    if (state.latched || state.stored) {
      if (slot_->fire(i)) state.stored = false;
      return;
    }
    state.listeners.push_back({slot_.get(), i});
  }
}

Waiter::~Waiter() {
  for (const Notification& notification : watched_) {
    Notification::State& state = *notification.state_;
    std::lock_guard lock(state.mutex);
    std::erase_if(state.listeners, [this](const auto& each) { return each.slot == slot_.get(); });
  }
  slot_->fire(Slot::kTimedOut);  // Withdraws the alarm of a wait that never ended.
}

Task<Notification> Waiter::wait() {
  const size_t cause = co_await slot_->cause();
  co_return watched_[cause];
}

Task<std::optional<Notification>> Waiter::wait_for(Clock& clock, Millis timeout) {
  const auto alarm = clock.set_alarm(timeout, [slot = slot_] { slot->fire(Slot::kTimedOut); });
  slot_->adopt_alarm(clock, alarm);
  const size_t cause = co_await slot_->cause();
  if (cause == Slot::kTimedOut) co_return std::nullopt;
  co_return watched_[cause];
}

Task<> sleep(Clock& clock, Millis duration) {
  Waiter waiter;
  co_await waiter.wait_for(clock, duration);
}

Task<bool> sleep_or_stop(Clock& clock, Millis duration, Notification stop) {
  Waiter waiter(stop);
  const auto woken_by = co_await waiter.wait_for(clock, duration);
  co_return woken_by.has_value();
}

}  // namespace vemlar::core
