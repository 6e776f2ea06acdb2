#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/keychain.h"

namespace vemlar::platform {

class FakeKeychain final : public Keychain {
 public:
  struct Failures {
    bool read = false;  // Writes then fail too, as they do on a real keychain.
    bool write = false;
    bool remove = false;
  };

  // Holds until set again; `set_failures({})` mends the keychain.
  void set_failures(Failures failures);

  KeychainResult<std::optional<std::string>> read(std::string_view account) override;
  KeychainResult<void> write(std::string_view account, std::string_view secret,
                             SecretKind kind) override;
  KeychainResult<void> remove(std::string_view account) override;

 private:
  std::mutex mutex_;
  Failures failures_;
  std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace vemlar::platform
