#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vemlar::core {

// A handle to one value behind a reader-writer lock; copies of the handle share the value.
// Readers get a copy, so no lock is ever held across a wait.
template <typename T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) { cell_->value = std::move(value); }
  // No moves: a handle always has its value.
  Shared(const Shared&) = default;
  Shared& operator=(const Shared&) = default;

  [[nodiscard]] T get() const {
    std::shared_lock lock(cell_->mutex);
    return cell_->value;
  }

  void set(T value) const {
    std::unique_lock lock(cell_->mutex);
    cell_->value = std::move(value);
  }

  // Calls `change(T&)` under the write lock and returns its result.
  template <typename F>
  auto update(F&& change) const {
    std::unique_lock lock(cell_->mutex);
    return std::forward<F>(change)(cell_->value);
  }

 private:
  struct Cell {
    std::shared_mutex mutex;
    T value{};
  };
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
};

}  // namespace vemlar::core
