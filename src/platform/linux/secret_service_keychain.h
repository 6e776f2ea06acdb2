#pragma once

#include "core/clock.h"
#include "platform/keychain.h"

namespace vemlar::platform {

// Items of the desktop's Secret Service, with exactly the attributes "service" (the application id)
// and "account". It never asks for a keyring to be unlocked: a locked one is unavailable.
class SecretServiceKeychain final : public Keychain {
 public:
  // A call that the service has not answered after `patience` fails.
  explicit SecretServiceKeychain(core::Millis patience = std::chrono::seconds(20))
      : patience_(patience) {}

  KeychainResult<std::optional<std::string>> read(std::string_view account) override;
  KeychainResult<void> write(std::string_view account, std::string_view secret,
                             SecretKind kind) override;
  KeychainResult<void> remove(std::string_view account) override;

 private:
  core::Millis patience_;
};

}  // namespace vemlar::platform
