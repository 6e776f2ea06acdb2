#include "queue/keystore.h"

#include <algorithm>
#include <string>

#include "core/random.h"

namespace vemlar::queue::keystore {

using Kind = KeyError::Kind;

core::Result<std::optional<Key>, KeyError> load_key(platform::Keychain& keychain) {
  const auto item = keychain.read(kAccount);
  if (!item) return core::fail(KeyError{Kind::Keychain});
  if (!*item) return std::nullopt;

  const std::string& secret = **item;
  Key key;
  if (secret.size() != key.size()) return core::fail(KeyError{Kind::WrongLength, secret.size()});
  std::copy(secret.begin(), secret.end(), key.begin());
  return key;
}

core::Result<Key, KeyError> load_or_create_key(platform::Keychain& keychain) {
  const auto stored = load_key(keychain);
  if (!stored) return core::fail(stored.error());
  if (*stored) return **stored;

  Key key;
  if (!core::fill_random(key)) return core::fail(KeyError{Kind::NoEntropy});
  if (!keychain.write(kAccount, std::string(key.begin(), key.end()),
                      platform::SecretKind::Binary)) {
    return core::fail(KeyError{Kind::Keychain});
  }
  return key;
}

}  // namespace vemlar::queue::keystore
