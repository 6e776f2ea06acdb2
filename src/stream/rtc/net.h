#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "stream/rtc/address.h"
#include "stream/rtc/error.h"

namespace vemlar::stream::rtc {

struct Datagram {
  Address from;
  std::vector<uint8_t> data;
};

// The transport the RTC thread moves datagrams through: a plain UDP socket or a TURN relay. Used
// by one thread at a time; closed when its owner drops it.
class Net {
 public:
  virtual ~Net() = default;

  // This side's end of every datagram received, as the WebRTC stack is to see it.
  [[nodiscard]] virtual Address local() const = 0;
  [[nodiscard]] virtual RtcResult<void> send(const Address& to, std::span<const uint8_t> bytes) = 0;
  // Waits at most `wait` (at least 1 ms) and appends what arrived, possibly nothing.
  [[nodiscard]] virtual RtcResult<void> recv(std::chrono::milliseconds wait,
                                             std::vector<Datagram>& out) = 0;
  // Lets traffic with these peers through (their ports are ignored); a no-op where nothing needs
  // permitting.
  [[nodiscard]] virtual RtcResult<void> permit(std::span<const Address> peers) = 0;
};

}  // namespace vemlar::stream::rtc
