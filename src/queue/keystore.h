#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/keychain.h"

// The key of the queue database. It exists only in the keychain and in memory.
namespace vemlar::queue::keystore {

inline constexpr std::string_view kAccount = "oznzw-gp-uoo";

using Key = std::array<uint8_t, 32>;

struct KeyError {
  enum class Kind { Keychain, NoEntropy, WrongLength };

  Kind kind;
  size_t length = 0;  // Of the stored secret, for WrongLength.

  bool operator==(const KeyError&) const = default;
};

// Nothing only when the keychain is known to hold no key.
[[nodiscard]] core::Result<std::optional<Key>, KeyError> load_key(platform::Keychain& keychain);

// Never replaces a stored secret, not even one of the wrong length.
[[nodiscard]] core::Result<Key, KeyError> load_or_create_key(platform::Keychain& keychain);

}  // namespace vemlar::queue::keystore
