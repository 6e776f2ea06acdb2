#include "upload/credential.h"

#include <set>
#include <utility>

#include "core/shared.h"

namespace vemlar::upload {
namespace {

const core::Shared<std::set<core::Uuid>>& signed_out() {
  // Never destroyed: requests may still be under way while the process exits.
  static const auto* const fingerprints = new core::Shared<std::set<core::Uuid>>;
  return *fingerprints;
}

}  // namespace

Result<std::optional<DeviceCredential>> load_device_credential(platform::Keychain& keychain) {
  const auto item = keychain.read(kCredentialAccount);
  if (!item) return fail(UploadError::Kind::SecureStore);
  if (!*item) return std::nullopt;
  auto credential = json::read<DeviceCredential>(**item);
  if (!credential) return fail(UploadError::Kind::CorruptCredential);
  return std::move(*credential);
}

Result<void> store_device_credential(platform::Keychain& keychain,
                                     const DeviceCredential& credential) {
  if (keychain.write(kCredentialAccount, json::write(credential), platform::SecretKind::Text)) {
    return {};
  }
  return fail(UploadError::Kind::SecureStore);
}

Result<void> forget_device_credential(platform::Keychain& keychain) {
  if (keychain.remove(kCredentialAccount)) return {};
  return fail(UploadError::Kind::SecureStore);
}

core::Uuid fingerprint(const DeviceCredential& credential) {
  return core::Uuid::v5(credential.device_id, credential.secret);
}

void mark_signed_out(const core::Uuid& fingerprint) {
  signed_out().update([&](std::set<core::Uuid>& all) { all.insert(fingerprint); });
}

bool is_signed_out(const DeviceCredential& credential) {
  return signed_out().get().contains(fingerprint(credential));
}

}  // namespace vemlar::upload
