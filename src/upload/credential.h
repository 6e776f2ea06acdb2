#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/uuid.h"
#include "platform/keychain.h"
#include "upload/error.h"

namespace vemlar::upload {

// What an enrolled computer proves itself with. Never print it.
struct DeviceCredential {
  core::Uuid device_id;
  core::Uuid tenant_id;
  std::string secret;

  static constexpr auto json_record() {
    return json::record(json::field("deviceId", &DeviceCredential::device_id),
                        json::field("tenantId", &DeviceCredential::tenant_id),
                        json::field("secret", &DeviceCredential::secret));
  }
  bool operator==(const DeviceCredential&) const = default;
};

inline constexpr std::string_view kCredentialAccount = "device-credential";

// These block on the keychain. The computer is enrolled exactly when a credential is stored.
[[nodiscard]] Result<std::optional<DeviceCredential>> load_device_credential(
    platform::Keychain& keychain);
[[nodiscard]] Result<void> store_device_credential(platform::Keychain& keychain,
                                                   const DeviceCredential& credential);
[[nodiscard]] Result<void> forget_device_credential(platform::Keychain& keychain);

// Tells one enrolment from every other without giving its secret away.
[[nodiscard]] core::Uuid fingerprint(const DeviceCredential& credential);

// For the rest of the process no client talks to the server with this credential, whether or not
// it is still in the keychain. A later enrolment is not affected.
void mark_signed_out(const core::Uuid& fingerprint);
[[nodiscard]] bool is_signed_out(const DeviceCredential& credential);

}  // namespace vemlar::upload
