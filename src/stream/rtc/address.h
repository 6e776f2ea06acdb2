#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace vemlar::stream::rtc {

// An IPv4 or IPv6 address with a port: one end of a datagram. Plain data, so the sans-I/O stack
// and the sockets share it without either knowing the other.
struct Address {
  enum class Family : uint8_t { V4, V6 };

  Family family = Family::V4;
  std::array<uint8_t, 16> ip{};  // IPv4 uses the first four bytes; the rest stay zero
  uint16_t port = 0;

  [[nodiscard]] static Address v4(std::array<uint8_t, 4> ip, uint16_t port);
  [[nodiscard]] static Address v6(const std::array<uint8_t, 16>& ip, uint16_t port);

  // "1.2.3.4:5" or "[::1]:5".
  [[nodiscard]] static std::optional<Address> parse(std::string_view text);
  // An IP address without a port ("1.2.3.4", "::1"); the port is zero.
  [[nodiscard]] static std::optional<Address> parse_ip(std::string_view text);

  [[nodiscard]] static std::optional<Address> from_sockaddr(const sockaddr* addr);
  // Fills `out` and gives the length to hand to the socket call.
  [[nodiscard]] unsigned to_sockaddr(sockaddr_storage& out) const;

  [[nodiscard]] bool is_v4() const { return family == Family::V4; }
  [[nodiscard]] size_t ip_size() const { return is_v4() ? 4 : 16; }
  [[nodiscard]] bool same_ip(const Address& other) const {
    return family == other.family && ip == other.ip;
  }

  // The forms `parse` and `parse_ip` read.
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::string ip_string() const;

  auto operator<=>(const Address&) const = default;
};

}  // namespace vemlar::stream::rtc
