#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "stream/rtc/net.h"
#include "stream/rtc/settings.h"
#include "stream/rtc/turn.h"

namespace vemlar::stream::rtc {

// The transport through a TURN relay: one allocation over one TLS connection. The server's
// certificate is checked against the system's trust store (or the file that SSL_CERT_FILE names)
// and against the relay's host name, which is also the TLS server name.
class Relay final : public Net {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{5000};
  static constexpr std::chrono::milliseconds kAllocationRead{100};
  static constexpr size_t kReadBuffer = 16384;

  // Connects to the configured relay and allocates a relayed address. `deadline` bounds the TLS
  // handshake and the allocation together (the TCP connect has its own time-out).
  [[nodiscard]] static RtcResult<std::unique_ptr<Relay>> allocate(
      std::string_view username, std::string_view credential, std::chrono::milliseconds deadline);
  [[nodiscard]] static RtcResult<std::unique_ptr<Relay>> allocate(
      const settings::Endpoint& server, std::string_view username, std::string_view credential,
      std::chrono::milliseconds deadline);

  ~Relay() override;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The relayed address.
  [[nodiscard]] Address local() const override { return relayed_; }
  // The first datagram to a peer without a permission asks for one and is not sent.
  [[nodiscard]] RtcResult<void> send(const Address& to, std::span<const uint8_t> bytes) override;
  [[nodiscard]] RtcResult<void> recv(std::chrono::milliseconds wait,
                                     std::vector<Datagram>& out) override;
  [[nodiscard]] RtcResult<void> permit(std::span<const Address> peers) override;

  // Writes whatever the TURN client has to send (requests, refreshes) after running its timers.
  [[nodiscard]] RtcResult<void> pump();
  // One read from the TLS stream, waiting at most `wait` (at least 1 ms); `recv` is this.
  [[nodiscard]] RtcResult<void> read_into(std::chrono::milliseconds wait,
                                          std::vector<Datagram>& out);

  [[nodiscard]] const TurnClient& turn() const { return turn_; }
  // The TCP connection's own end.
  [[nodiscard]] Address tcp_local() const { return local_; }

  // The TLS stream; only relay.cpp knows it.
  struct Tls;

 private:
  Relay(std::unique_ptr<Tls> tls, TurnConfig config, Address local, Address server);
  [[nodiscard]] TurnTime now() const;
  [[nodiscard]] RtcResult<void> write(std::span<const uint8_t> bytes);

  std::unique_ptr<Tls> tls_;
  TurnClient turn_;
  std::chrono::steady_clock::time_point base_;
  Address local_;
  Address server_;
  Address relayed_;
};

}  // namespace vemlar::stream::rtc
