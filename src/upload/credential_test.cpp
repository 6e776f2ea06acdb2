#include "upload/credential.h"

#include <gtest/gtest.h>

#include "platform/linux/secret_service_keychain.h"
#include "testing/desktop.h"

namespace vemlar::upload {
namespace {

const DeviceCredential kCredential{*core::Uuid::parse("0190a1b2-0000-7000-8000-00000000000a"),
                                   *core::Uuid::parse("0190a1b2-0000-7000-8000-00000000000b"),
                                   "s\"é"};

TEST(CredentialStore, RoundTripsThroughTheKeyring) {
  platform::SecretServiceKeychain keychain;
  EXPECT_EQ(load_device_credential(keychain).value(), std::nullopt);
  EXPECT_TRUE(forget_device_credential(keychain));

  ASSERT_TRUE(store_device_credential(keychain, {.secret = "earlier"}));
  ASSERT_TRUE(store_device_credential(keychain, kCredential));
  EXPECT_EQ(load_device_credential(keychain).value(), kCredential);
  EXPECT_EQ(keychain.read("device-credential").value(),
            R"({"deviceId":"0190a1b2-0000-7000-8000-00000000000a",)"
            R"("tenantId":"0190a1b2-0000-7000-8000-00000000000b","secret":"s\"é"})");

  ASSERT_TRUE(forget_device_credential(keychain));
  EXPECT_EQ(load_device_credential(keychain).value(), std::nullopt);
}

TEST(CredentialStore, ReadsOtherSpellingsAndLeavesWhatIsCorruptInPlace) {
  platform::SecretServiceKeychain keychain;
  const auto load = [&](const std::string& item) {
    EXPECT_TRUE(keychain.write(kCredentialAccount, item, platform::SecretKind::Text));
    return load_device_credential(keychain);
  };
  const std::string ids = R"({"deviceId":"0190A1B200007000800000000000000A",)"
                          R"("tenantId":"urn:uuid:0190a1b2-0000-7000-8000-00000000000b")";
  EXPECT_EQ(load(ids + R"(,"extra":1,"secret":"s\"é"})").value(), kCredential);

  for (const std::string& item :
       {std::string("not json"), ids + "}", ids + R"(,"secret":"a","secret":"b"})"}) {
    EXPECT_EQ(text(load(item).error()), "stored device credential is corrupt");
    EXPECT_EQ(keychain.read(kCredentialAccount).value(), item);
  }
}

TEST(CredentialStore, NoSecretServiceIsAnErrorNotAnUnenrolledComputer) {
  platform::SecretServiceKeychain keychain;
  test::stop_secret_service();
  for (const UploadError& error : {load_device_credential(keychain).error(),
                                   store_device_credential(keychain, kCredential).error(),
                                   forget_device_credential(keychain).error()}) {
    EXPECT_EQ(text(error), "OS secure store unavailable");
  }
}

}  // namespace
}  // namespace vemlar::upload
