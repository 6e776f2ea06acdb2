#include "stream/rtc/control.h"

namespace vemlar::stream::rtc {

void Reply::send(RtcResult<std::string> value) {
  {
    std::lock_guard lock(mutex_);
    if (value_ || abandoned_) return;
    value_ = std::move(value);
  }
  cv_.notify_all();
}

void Reply::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  cv_.notify_all();
}

std::optional<RtcResult<std::string>> Reply::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return value_.has_value() || abandoned_; });
  return std::move(value_);
}

std::pair<Control, ControlLink> Control::make() {
  Control control;
  control.commands_ = std::make_shared<Channel<Cmd>>(kCommandDepth);
  control.messages_ = std::make_shared<Channel<std::vector<uint8_t>>>(kMessageDepth);
  control.receiver_lock_ = std::make_shared<std::mutex>();
  ControlLink link{control.commands_, control.messages_};
  return {std::move(control), std::move(link)};
}

RtcResult<std::string> Control::renegotiate(std::string offer,
                                            std::chrono::milliseconds timeout) const {
  auto reply = std::make_shared<Reply>();
  cmd::Renegotiate command{std::move(offer), std::make_shared<ReplySender>(reply)};
  if (!commands_ || !commands_->try_push(std::move(command)))
    return tl::unexpected(err("the connection is busy"));
  auto answer = reply->wait(timeout);
  if (!answer) return tl::unexpected(err("no answer in time"));
  return std::move(*answer);
}

bool Control::open_channel(uint16_t stream_id, std::string label) const {
  return commands_ && commands_->try_push(cmd::OpenChannel{std::move(label), stream_id});
}

bool Control::send(std::vector<uint8_t> bytes) const {
  return commands_ && commands_->try_push(cmd::Send{std::move(bytes)});
}

std::optional<std::vector<uint8_t>> Control::next_message(std::chrono::milliseconds timeout) const {
  if (!messages_) return std::nullopt;
  std::lock_guard lock(*receiver_lock_);
  return messages_->pop_for(timeout);
}

}  // namespace vemlar::stream::rtc
