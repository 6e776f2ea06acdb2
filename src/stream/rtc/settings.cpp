#include "stream/rtc/settings.h"

#include <charconv>
#include <cstdlib>

namespace vemlar::stream::rtc::settings {
namespace {

Endpoint from_env(const char* name, std::string_view built_in, uint16_t default_port) {
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
    if (auto endpoint = parse_endpoint(value, default_port)) return *endpoint;
  }
  // The built-in value is checked by the build's tests; a bad one gives an empty host, which
  // fails at resolution like an unreachable server.
  return parse_endpoint(built_in, default_port).value_or(Endpoint{});
}

}  // namespace

std::optional<Endpoint> parse_endpoint(std::string_view text, uint16_t default_port) {
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (host.empty() || host.find_first_of(" /[]") != std::string_view::npos) return std::nullopt;
  Endpoint endpoint{std::string(host), default_port};
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), endpoint.port);
    if (ec != std::errc() || end != port.data() + port.size() || endpoint.port == 0) {
      return std::nullopt;
    }
  }
  return endpoint;
}

Endpoint stun_server() { return from_env("VEMLAR_STUN_SERVER", VEMLAR_DEFAULT_STUN_SERVER, 3478); }
Endpoint relay_server() { return from_env("VEMLAR_TURN_SERVER", VEMLAR_DEFAULT_TURN_SERVER, 443); }
Endpoint routing_address() {
  return from_env("VEMLAR_ROUTE_ADDRESS", VEMLAR_DEFAULT_ROUTE_ADDRESS, 80);
}

}  // namespace vemlar::stream::rtc::settings
