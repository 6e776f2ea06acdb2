#include "startup/keyring_wait.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "testing/test_application.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;

struct KeyringWait : testing::Test, test::TestApplication {
  bool wait() {
    return resume_once_keychain_opens(app, [this](Application&) { ++resumed; });
  }

  std::atomic<int> resumed = 0;
};

TEST_F(KeyringWait, WaitsOnlyForAKeychainThatCannotBeRead) {
  EXPECT_FALSE(wait());
  EXPECT_EQ(resumed, 0);
}

TEST_F(KeyringWait, LooksEveryFiveSecondsThenEveryMinuteAndResumesOnce) {
  keychain.set_failures({.read = true});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(wait());
  for (int looks = 0; looks < 120; ++looks) {
    ASSERT_EQ(clock.wait_for_alarms(), 5s) << looks;
    clock.advance(5s);
  }
  ASSERT_EQ(clock.wait_for_alarms(), 1min);
  clock.advance(1min);
  ASSERT_EQ(clock.wait_for_alarms(), 1min);
  EXPECT_EQ(resumed, 0);

  keychain.set_failures({});
  clock.advance(1min);
  EXPECT_TRUE(test::eventually([&] { return resumed == 1; }));
  clock.advance(1h);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vemlar-agent: keyring locked, waiting for it to be unlocked\n"
            "vemlar-agent: keyring unlocked, starting\n");
}

}  // namespace
}  // namespace vemlar::runtime
