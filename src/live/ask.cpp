#include "live/ask.h"

#include <utility>

namespace vemlar::live {

void AnswerSlot::put(AnswerSender sender) {
  std::lock_guard lock(mutex_);
  sender_.emplace(std::move(sender));
}

std::optional<AnswerSender> AnswerSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(sender_, std::nullopt);
}

void answer(bool allow) {
  // Sent outside the lock: the ask may be taking it at this moment.
  if (std::optional<AnswerSender> waiting = ANSWER.take()) waiting->send(allow);
}

}  // namespace vemlar::live
