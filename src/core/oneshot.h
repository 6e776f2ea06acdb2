#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/notification.h"
#include "core/task.h"

namespace vemlar::core {

// One value handed from any thread to one task:
//
//   core::OneShot<int> reply;
//   hand_to_other_thread(reply.sender());
//   const std::optional<int> answer = co_await reply.receive();
template <typename T>
class OneShot {
  struct State {
    std::optional<T> value;  // Written before `settled` is latched, read after.
    Notification settled;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() {
      if (state_) state_->settled.latch();
    }

    // Only the first value counts.
    void send(T value) {
      const auto state = std::exchange(state_, nullptr);
      if (!state) return;
      state->value.emplace(std::move(value));
      state->settled.latch();
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // Call once.
  [[nodiscard]] Sender sender() { return Sender(state_); }

  // Latched once the value is there or never will be; for racing it in a Waiter.
  [[nodiscard]] const Notification& settled() const { return state_->settled; }

  // Nothing when the sender went away without sending. Call once.
  [[nodiscard]] Task<std::optional<T>> receive() {
    Waiter waiter(state_->settled);
    co_await waiter.wait();
    co_return std::move(state_->value);
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vemlar::core
