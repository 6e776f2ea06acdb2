#pragma once

#include <mutex>
#include <optional>

#include "core/oneshot.h"

// The question that a remote-control request puts to the person, as far as the windows answer it.
namespace vemlar::live {

using AnswerSender = core::OneShot<bool>::Sender;

// The ask that waits for the person, when one does. The session that asks puts its sender here
// before it shows the question, and takes it out again once it stops waiting.
class AnswerSlot {
 public:
  void put(AnswerSender sender);
  // Gives up the sender, if the person has not answered yet.
  [[nodiscard]] std::optional<AnswerSender> take();

 private:
  std::mutex mutex_;
  std::optional<AnswerSender> sender_;
};

inline AnswerSlot ANSWER;

// The person's answer from the ask window. Only the first answer to an ask counts; without an ask
// waiting it goes nowhere.
void answer(bool allow);

}  // namespace vemlar::live
