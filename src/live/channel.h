#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/notification.h"
#include "core/task.h"

namespace vemlar::live {

// A bounded queue from one task to another. Either end going away closes it: the receiver still
// gets what is queued, and the sender learns that nobody listens.
template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    size_t capacity = 1;
    bool sender_gone = false;
    bool receiver_gone = false;
    core::Notification arrived;
    core::Notification taken;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->arrived.notify_one();
    }

    [[nodiscard]] bool has_room() const {
      std::lock_guard lock(state_->mutex);
      return !state_->receiver_gone && state_->items.size() < state_->capacity;
    }

    // Without waiting: false when the queue is full or nobody receives.
    [[nodiscard]] bool try_send(T item) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->items.size() >= state_->capacity) return false;
        state_->items.push_back(std::move(item));
      }
      state_->arrived.notify_one();
      return true;
    }

    // Waits for room; false once nobody receives.
    [[nodiscard]] core::Task<bool> send(T item) {
      while (true) {
        core::Waiter waiter(state_->taken);
        {
          std::lock_guard lock(state_->mutex);
          if (state_->receiver_gone) co_return false;
          if (state_->items.size() < state_->capacity) {
            state_->items.push_back(std::move(item));
            break;
          }
        }
        co_await waiter.wait();
      }
      state_->arrived.notify_one();
      co_return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
      }
      state_->taken.notify_one();
    }

    [[nodiscard]] std::optional<T> try_receive() {
      std::optional<T> item;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->items.empty()) return std::nullopt;
        item.emplace(std::move(state_->items.front()));
        state_->items.pop_front();
      }
      state_->taken.notify_one();
      return item;
    }

    // Nothing once the sender is gone and the queue is empty.
    [[nodiscard]] core::Task<std::optional<T>> receive() {
      while (true) {
        core::Waiter waiter(state_->arrived);
        if (std::optional<T> item = try_receive()) co_return item;
        {
          std::lock_guard lock(state_->mutex);
          if (state_->sender_gone && state_->items.empty()) co_return std::nullopt;
        }
        co_await waiter.wait();
      }
    }

   private:
    std::shared_ptr<State> state_;
  };

  [[nodiscard]] static std::pair<Sender, Receiver> make(size_t capacity) {
    auto state = std::make_shared<State>();
    state->capacity = capacity;
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace vemlar::live
