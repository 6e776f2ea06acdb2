#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "core/files.h"
#include "stream/rtc/net.h"
#include "stream/rtc/settings.h"

namespace vemlar::stream::rtc {

// Every address `host` resolves to with `port`, in the resolver's order; the resolver's text on
// failure.
[[nodiscard]] RtcResult<std::vector<Address>> resolve(const settings::Endpoint& endpoint);

// The local interface address the kernel would send from towards `routing` (a UDP connect sends
// nothing); its port is zero.
[[nodiscard]] RtcResult<Address> local_ip_towards(const settings::Endpoint& routing);

// The plain-UDP transport: one bound socket.
class Udp final : public Net {
 public:
  // Binds a socket to `address` (port 0 picks one) and reads back the address it got.
  [[nodiscard]] static RtcResult<std::unique_ptr<Udp>> bind(const Address& address);

  [[nodiscard]] Address local() const override { return local_; }
  // Never fails: a datagram the kernel will not send is as lost as one the network drops.
  [[nodiscard]] RtcResult<void> send(const Address& to, std::span<const uint8_t> bytes) override;
  // At most one datagram per call, cut to kMaxDatagram bytes.
  [[nodiscard]] RtcResult<void> recv(std::chrono::milliseconds wait,
                                     std::vector<Datagram>& out) override;
  [[nodiscard]] RtcResult<void> permit(std::span<const Address>) override { return {}; }
  void set_waker(std::shared_ptr<Waker> waker) override { waker_ = std::move(waker); }

  static constexpr size_t kMaxDatagram = 2000;

 private:
  Udp(core::UniqueFd socket, Address local) : socket_(std::move(socket)), local_(local) {}

  core::UniqueFd socket_;
  Address local_;
  std::shared_ptr<Waker> waker_;
};

// Whether plain UDP reaches the STUN server: one Binding Request, and true only for a Binding
// Success Response with our transaction id within `timeout`. Never fails; every problem is false.
[[nodiscard]] bool probe_udp(const settings::Endpoint& server, std::chrono::milliseconds timeout);
// The same against the configured STUN server.
[[nodiscard]] bool probe_udp(std::chrono::milliseconds timeout);

}  // namespace vemlar::stream::rtc
