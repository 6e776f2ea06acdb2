#include "stream/rtc/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace vemlar::stream::rtc {

Address Address::v4(std::array<uint8_t, 4> ip, uint16_t port) {
  Address a;
  std::memcpy(a.ip.data(), ip.data(), 4);
  a.port = port;
  return a;
}

Address Address::v6(const std::array<uint8_t, 16>& ip, uint16_t port) {
  Address a;
  a.family = Family::V6;
  a.ip = ip;
  a.port = port;
  return a;
}

std::optional<Address> Address::parse_ip(std::string_view text) {
  // inet_pton wants a terminated string; no address text is anywhere near this long.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  Address a;
  if (inet_pton(AF_INET, buf, a.ip.data()) == 1) return a;
  a.family = Family::V6;
  if (inet_pton(AF_INET6, buf, a.ip.data()) == 1) return a;
  return std::nullopt;
}

std::optional<Address> Address::parse(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  auto a = parse_ip(host);
  if (!a || (a->family == Family::V6) != text.starts_with('[')) return std::nullopt;
  a->port = number;
  return a;
}

std::optional<Address> Address::from_sockaddr(const sockaddr* addr) {
  if (addr == nullptr) return std::nullopt;
  Address a;
  if (addr->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, addr, sizeof in);
    std::memcpy(a.ip.data(), &in.sin_addr, 4);
    a.port = ntohs(in.sin_port);
    return a;
  }
  if (addr->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, addr, sizeof in6);
    a.family = Family::V6;
    std::memcpy(a.ip.data(), &in6.sin6_addr, 16);
    a.port = ntohs(in6.sin6_port);
    return a;
  }
  return std::nullopt;
}

unsigned Address::to_sockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (is_v4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, ip.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, ip.data(), 16);
  std::memcpy(&out, &in6, sizeof in6);
  return sizeof in6;
}

std::string Address::ip_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, ip.data(), buf, sizeof buf);
  return buf;
}

std::string Address::to_string() const {
  const std::string host = is_v4() ? ip_string() : "[" + ip_string() + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace vemlar::stream::rtc
