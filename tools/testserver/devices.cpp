#include "testserver/devices.h"

#include <utility>

#include <fmt/core.h>
#include <openssl/sha.h>

#include "core/random.h"

namespace vemlar::testserver {
namespace {

struct RevokeRequest {
  std::string api_version;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &RevokeRequest::api_version));
  }
};

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (const unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace

std::string random_secret() {
  return fmt::format("{:016x}{:016x}", core::random_u64(), core::random_u64());
}

Devices::Devices(Server& server) : server_(server) {
  server.route("POST", "/v1/devices/token",
               [this](const Request& request) { return issue_token(request); });
  route("POST", "/v1/devices/revoke", [this](const Request& request, const Device& device) {
    const auto asked = json::read<RevokeRequest>(request.body);
    if (!asked) return refusal(400, text(asked.error()));
    if (asked->api_version != "v1") return refusal(400, "unknown apiVersion");
    revoke(device.id);
    return json_response({{"apiVersion", "v1"}});
  });
}

Device Devices::enrol(const core::Uuid& tenant_id) {
  const Device device{core::Uuid::v7(server_.clock().wall_ms()), tenant_id, random_secret()};
  std::lock_guard lock(mutex_);
  devices_[device.id] = {device, sha256_hex(device.secret)};
  return device;
}

void Devices::revoke(const core::Uuid& device_id) {
  std::lock_guard lock(mutex_);
  devices_.erase(device_id);
}

bool Devices::is_enrolled(const core::Uuid& device_id) {
  std::lock_guard lock(mutex_);
  return devices_.contains(device_id);
}

std::vector<Devices::Kept> Devices::kept() {
  std::lock_guard lock(mutex_);
  std::vector<Kept> all;
  for (const auto& [id, known] : devices_) {
    all.push_back({id, known.device.tenant_id, known.secret_sha256});
  }
  return all;
}

void Devices::restore(const Kept& kept) {
  std::lock_guard lock(mutex_);
  devices_[kept.id] = {{kept.id, kept.tenant_id, {}}, kept.secret_sha256};
}

void Devices::expire_tokens() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
}

void Devices::route(std::string method, std::string path,
                    std::function<Response(const Request&, const Device&)> handler) {
  server_.route(std::move(method), std::move(path),
                [this, handler = std::move(handler)](const Request& request) {
                  const std::optional<Device> device = bearer_of(request);
                  return device ? handler(request, *device) : refusal(401, "no valid token");
                });
}

Response Devices::issue_token(const Request& request) {
  const auto claimed = json::read<Device>(request.body);
  if (!claimed) return refusal(400, text(claimed.error()));
  std::lock_guard lock(mutex_);
  const auto known = devices_.find(claimed->id);
  if (known == devices_.end() || known->second.device.tenant_id != claimed->tenant_id ||
      known->second.secret_sha256 != sha256_hex(claimed->secret)) {
    return refusal(401, "unknown device");
  }
  const std::string token = random_secret();
  tokens_["Bearer " + token] = {claimed->id,
                                server_.clock().wall_ms() + core::Millis(kTokenLifetime).count()};
  return json_response({{"accessToken", token}, {"expiresInSeconds", kTokenLifetime.count()}});
}

std::optional<Device> Devices::bearer_of(const Request& request) {
  std::lock_guard lock(mutex_);
  const auto token = tokens_.find(request.header("authorization").value_or(""));
  if (token == tokens_.end() || server_.clock().wall_ms() >= token->second.expiry_ms) {
    return std::nullopt;
  }
  const auto device = devices_.find(token->second.device_id);
  if (device == devices_.end()) return std::nullopt;
  return device->second.device;
}

}  // namespace vemlar::testserver
