#include "queue/keystore.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_keychain.h"

namespace vemlar::queue::keystore {
namespace {

std::optional<std::string> stored(platform::Keychain& keychain) {
  return keychain.read("oznzw-gp-uoo").value();
}

TEST(QueueKey, IsMadeOnceAndStoredAsRawBytes) {
  platform::FakeKeychain keychain;
  const Key key = load_or_create_key(keychain).value();
  EXPECT_EQ(stored(keychain), std::string(key.begin(), key.end()));
  EXPECT_EQ(load_or_create_key(keychain), key);

  platform::FakeKeychain another;
  EXPECT_NE(load_or_create_key(another).value(), key);
}

TEST(QueueKey, ASecretOfTheWrongLengthIsRefusedAndKept) {
  for (const size_t length : {0, 31, 33}) {
    platform::FakeKeychain keychain;
    const std::string secret(length, 'k');
    ASSERT_TRUE(keychain.write(kAccount, secret, platform::SecretKind::Binary));
    EXPECT_EQ(load_or_create_key(keychain),
              core::fail(KeyError{KeyError::Kind::WrongLength, length}));
    EXPECT_EQ(stored(keychain), secret);
  }
}

TEST(QueueKey, NoKeyIsUsedThatTheKeychainDoesNotHold) {
  using Failures = platform::FakeKeychain::Failures;
  for (const Failures failures : {Failures{.read = true}, Failures{.write = true}}) {
    platform::FakeKeychain keychain;
    keychain.set_failures(failures);
    EXPECT_EQ(load_or_create_key(keychain), core::fail(KeyError{KeyError::Kind::Keychain}));
  }
}

}  // namespace
}  // namespace vemlar::queue::keystore
