#include "remote/rtc_channel.h"

#include <utility>

namespace vemlar::remote::session {

std::optional<std::vector<uint8_t>> ControlChannel::next(std::chrono::milliseconds timeout) {
  return control_.next_message(timeout);
}

bool ControlChannel::send(std::vector<uint8_t> message) {
  return control_.send(std::move(message));
}

}  // namespace vemlar::remote::session
