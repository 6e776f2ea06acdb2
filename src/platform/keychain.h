#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vemlar::platform {

enum class KeychainError {
  // No keychain, a locked one, or one that refused. The item may well exist.
  Unavailable,
};

[[nodiscard]] std::string_view text(KeychainError error);

template <typename T>
using KeychainResult = core::Result<T, KeychainError>;

enum class SecretKind { Binary, Text };

// The agent's items in the person's keychain, one per account name. Thread-safe; calls block.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // Gives nothing only when the item is known not to exist.
  [[nodiscard]] virtual KeychainResult<std::optional<std::string>> read(
      std::string_view account) = 0;

  // Creates or replaces the item, but never replaces one that cannot be read.
  [[nodiscard]] virtual KeychainResult<void> write(std::string_view account,
                                                   std::string_view secret, SecretKind kind) = 0;

  // Succeeds when the item is gone, also if it never was there.
  [[nodiscard]] virtual KeychainResult<void> remove(std::string_view account) = 0;
};

}  // namespace vemlar::platform
