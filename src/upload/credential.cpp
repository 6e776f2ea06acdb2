#include "upload/credential.h"

#include <utility>

namespace vemlar::upload {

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

}  // namespace vemlar::upload
