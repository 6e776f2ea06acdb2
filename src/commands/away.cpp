#include "commands/away.h"

#include <utility>

namespace vemlar::away {
namespace {

std::mutex opener_mutex;
std::function<void()>& opener() {
  static std::function<void()> value;
  return value;
}

}  // namespace

void PendingCard::put(Card card) {
  const std::scoped_lock lock(mutex_);
  card_ = std::move(card);
}

std::optional<Card> PendingCard::get() const {
  const std::scoped_lock lock(mutex_);
  return card_;
}

void PendingCard::clear() {
  const std::scoped_lock lock(mutex_);
  card_.reset();
}

void set_opener(std::function<void()> open) {
  const std::scoped_lock lock(opener_mutex);
  opener() = std::move(open);
}

void offer(Card card) {
  PENDING.put(std::move(card));
  std::function<void()> open;
  {
    const std::scoped_lock lock(opener_mutex);
    open = opener();
  }
  if (open) open();
}

}  // namespace vemlar::away
