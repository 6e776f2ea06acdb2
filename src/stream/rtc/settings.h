#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the live transport reaches outside this computer. Each has a built-in value, fixed when
// the agent is built; an environment variable overrides it ("host" or "host:port", IPv6 in
// brackets), so tests can point every one at loopback and free ports.
namespace vemlar::stream::rtc::settings {

struct Endpoint {
  std::string host;  // a host name or an IP address, without brackets
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

// The public STUN server for the UDP probe: VEMLAR_STUN_SERVER, UDP port 3478 by default.
[[nodiscard]] Endpoint stun_server();
// The relay service, TURN over TLS: VEMLAR_TURN_SERVER, TCP port 443 by default. The host is
// also the TLS server name.
[[nodiscard]] Endpoint relay_server();
// A public address that only picks the interface the offer's candidate is on (nothing is sent
// to it): VEMLAR_ROUTE_ADDRESS, port 80 by default.
[[nodiscard]] Endpoint routing_address();

// "host", "host:port", "[v6]" or "[v6]:port"; nothing for an empty host or a bad port.
[[nodiscard]] std::optional<Endpoint> parse_endpoint(std::string_view text, uint16_t default_port);

}  // namespace vemlar::stream::rtc::settings
