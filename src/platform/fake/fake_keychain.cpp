#include "platform/fake/fake_keychain.h"

namespace vemlar::platform {

void FakeKeychain::set_failures(Failures failures) {
  std::lock_guard lock(mutex_);
  failures_ = failures;
}

KeychainResult<std::optional<std::string>> FakeKeychain::read(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failures_.read) return core::fail(KeychainError::Unavailable);
  const auto item = items_.find(account);
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

KeychainResult<void> FakeKeychain::write(std::string_view account, std::string_view secret,
                                         SecretKind) {
  std::lock_guard lock(mutex_);
  if (failures_.read || failures_.write) return core::fail(KeychainError::Unavailable);
  items_[std::string(account)] = secret;
  return {};
}

KeychainResult<void> FakeKeychain::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failures_.remove) return core::fail(KeychainError::Unavailable);
  items_.erase(std::string(account));
  return {};
}

}  // namespace vemlar::platform
