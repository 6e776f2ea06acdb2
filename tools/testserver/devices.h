#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "testserver/server.h"

namespace vemlar::testserver {

// Text that nobody can guess.
[[nodiscard]] std::string random_secret();

struct Device {
  core::Uuid id;
  core::Uuid tenant_id;
  std::string secret;

  static constexpr auto json_record() {
    return json::record(json::field("deviceId", &Device::id),
                        json::field("tenantId", &Device::tenant_id),
                        json::field("secret", &Device::secret));
  }
  bool operator==(const Device&) const = default;
};

// The enrolled computers, "/v1/devices/token" where they get their access tokens, and
// "/v1/devices/revoke" where they sign out for good.
class Devices {
 public:
  static constexpr core::Uuid kDefaultTenant{{0x7e, 0x4a, 0x47}};
  static constexpr std::chrono::seconds kTokenLifetime = std::chrono::hours(1);

  explicit Devices(Server& server);

  Device enrol(const core::Uuid& tenant_id = kDefaultTenant);
  // Its secret and its tokens stop working.
  void revoke(const core::Uuid& device_id);

  // A computer as the server keeps it across restarts: by the SHA-256 of its secret, so that the
  // file it is kept in gives nobody the credential.
  struct Kept {
    core::Uuid id;
    core::Uuid tenant_id;
    std::string secret_sha256;  // In lower-case hexadecimal.

    static constexpr auto json_record() {
      return json::record(json::field("deviceId", &Kept::id),
                          json::field("tenantId", &Kept::tenant_id),
                          json::field("secretSha256", &Kept::secret_sha256));
    }
  };

  [[nodiscard]] bool is_enrolled(const core::Uuid& device_id);
  // Those enrolled and not revoked, by id.
  [[nodiscard]] std::vector<Kept> kept();
  // A computer enrolled before the server last started; it needs a new token.
  void restore(const Kept& kept);

  // Ends every token issued so far.
  void expire_tokens();

  // The computer whose valid token the request bears.
  std::optional<Device> bearer_of(const Request& request);

  // Adds an endpoint that answers 401 unless the request bears a valid token.
  void route(std::string method, std::string path,
             std::function<Response(const Request&, const Device&)> handler);

 private:
  struct Token {
    core::Uuid device_id;
    int64_t expiry_ms;
  };
  struct Known {
    Device device;  // With no secret when it was restored.
    std::string secret_sha256;
  };

  Response issue_token(const Request& request);

  Server& server_;
  std::mutex mutex_;
  std::map<core::Uuid, Known> devices_;
  std::map<std::string, Token> tokens_;  // By the Authorization header that bears it.
};

}  // namespace vemlar::testserver
