#include "platform/linux/secret_service_keychain.h"

#include <csignal>

#include <gtest/gtest.h>

#include "testing/desktop.h"
#include "testing/process.h"

namespace vemlar::platform {
namespace {

const std::string kBinary("\0\xff\x80key\0", 7);

void expect_unavailable(Keychain& keychain, std::string_view account) {
  EXPECT_FALSE(keychain.read(account)) << account;
  EXPECT_FALSE(keychain.write(account, "new", SecretKind::Text)) << account;
  EXPECT_FALSE(keychain.remove(account)) << account;
}

TEST(SecretServiceKeychain, KeepsReplacesAndRemovesItems) {
  SecretServiceKeychain keychain;
  EXPECT_EQ(keychain.read("key").value(), std::nullopt);
  EXPECT_TRUE(keychain.remove("key"));

  ASSERT_TRUE(keychain.write("key", kBinary, SecretKind::Binary));
  ASSERT_TRUE(keychain.write("other", "first", SecretKind::Text));
  ASSERT_TRUE(keychain.write("other", "second", SecretKind::Text));
  EXPECT_EQ(keychain.read("key").value(), kBinary);
  EXPECT_EQ(keychain.read("other").value(), "second");

  ASSERT_TRUE(keychain.remove("other"));
  EXPECT_EQ(keychain.read("other").value(), std::nullopt);
  EXPECT_EQ(keychain.read("key").value(), kBinary);
}

TEST(SecretServiceKeychain, SharesItsItemsWithSecretTool) {
  const std::string item = " service com.halvoco.vemlar.agent account ";
  SecretServiceKeychain keychain;
  ASSERT_TRUE(keychain.write("ours", "from the agent", SecretKind::Text));
  test::Process tool({"sh", "-c",
                      "printf by-hand | secret-tool store --label=x" + item + "theirs && " +
                          "secret-tool lookup" + item + "ours"});
  ASSERT_EQ(tool.wait(), 0) << tool.output();
  EXPECT_EQ(tool.output(), "from the agent");
  EXPECT_EQ(keychain.read("theirs").value(), "by-hand");
}

TEST(SecretServiceKeychain, ALockedKeyringIsUnavailableNotEmpty) {
  SecretServiceKeychain keychain;
  ASSERT_TRUE(keychain.write("key", kBinary, SecretKind::Binary));
  test::lock_keyring();
  expect_unavailable(keychain, "key");
  expect_unavailable(keychain, "never-stored");

  test::unlock_keyring();
  EXPECT_EQ(keychain.read("key").value(), kBinary);
  EXPECT_EQ(keychain.read("never-stored").value(), std::nullopt);
}

TEST(SecretServiceKeychain, NoServiceIsUnavailableNotEmpty) {
  SecretServiceKeychain keychain;
  test::stop_secret_service();
  expect_unavailable(keychain, "key");
}

TEST(SecretServiceKeychain, AServiceThatHangsIsGivenUpOn) {
  SecretServiceKeychain keychain(core::Millis(100));
  kill(test::keyring_pid(), SIGSTOP);
  expect_unavailable(keychain, "key");
  kill(test::keyring_pid(), SIGCONT);
}

}  // namespace
}  // namespace vemlar::platform
