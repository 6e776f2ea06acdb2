#include <csignal>

#include <gtest/gtest.h>

#include "testing/process.h"

namespace vemlar::instance {
namespace {

const std::string kFirst = "vemlar-agent: first copy\n";
const std::string kBusy = "vemlar-agent: busy, waiting 100 ms\n";

test::Process start(const std::optional<std::string>& home, const std::string& then) {
  return test::Process({test::program_path("instance_test_child"), then},
                       {{"HOME", home}, {"XDG_DATA_HOME", std::nullopt}});
}

std::string run(const std::optional<std::string>& home, const std::string& then = "exit") {
  test::Process copy = start(home, then);
  EXPECT_EQ(copy.wait(), 0);
  return copy.output();
}

TEST(Instance, ASecondCopyGivesUpAfterTwentyAttempts) {
  const test::TempDir home;
  test::Process first = start(home.path(), "stay");
  ASSERT_TRUE(first.wait_for_output(kFirst));
  EXPECT_TRUE(exists(home / ".local/share/com.halvoco.vemlar.agent/agent.lock"));

  std::string expected;
  for (int pauses = 0; pauses < 19; ++pauses) expected += kBusy;
  EXPECT_EQ(run(home.path()), expected + "vemlar-agent: second copy\n");
}

TEST(Instance, AWaitingCopyTakesOverFromOneThatDies) {
  const test::TempDir home;
  test::Process first = start(home.path(), "stay");
  ASSERT_TRUE(first.wait_for_output(kFirst));
  test::Process next = start(home.path(), "exit");
  ASSERT_TRUE(next.wait_for_output(kBusy));
  first.signal(SIGKILL);
  EXPECT_TRUE(next.wait_for_output(kFirst)) << next.output();
}

TEST(Instance, ARestartedCopyDoesNotMeetItsOwnLock) {
  const test::TempDir home;
  EXPECT_EQ(run(home.path(), "restart"), kFirst + kFirst);
}

TEST(Instance, WithoutAPlaceForTheLockTheCopyRuns) {
  EXPECT_EQ(run(std::nullopt), kFirst);
  EXPECT_EQ(run("/dev/null"), kFirst);
}

}  // namespace
}  // namespace vemlar::instance
