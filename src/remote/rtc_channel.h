#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "remote/session.h"
#include "stream/rtc/control.h"

namespace vemlar::remote::session {

// The control thread's channel over the RTC thread's data channel "control".
class ControlChannel final : public Channel {
 public:
  explicit ControlChannel(stream::rtc::Control control) : control_(std::move(control)) {}

  [[nodiscard]] std::optional<std::vector<uint8_t>> next(
      std::chrono::milliseconds timeout) override;
  [[nodiscard]] bool send(std::vector<uint8_t> message) override;

 private:
  stream::rtc::Control control_;
};

}  // namespace vemlar::remote::session
