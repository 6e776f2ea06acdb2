#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// These tests write to the keyring and open windows; they must never do so on a person's desktop.
class OwnDesktop : public testing::Environment {
  void SetUp() override {
    if (std::getenv("VEMLAR_TEST_DESKTOP") != nullptr &&
        testing::UnitTest::GetInstance()->test_to_run_count() <= 1) {
      return;
    }
    std::fputs(
        "Each of these tests needs a desktop of its own. Run them with ctest, or one at a time:\n"
        "  scripts/with-test-desktop <this program> --gtest_filter=<one test>\n",
        stderr);
    std::exit(EXIT_FAILURE);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::AddGlobalTestEnvironment(new OwnDesktop);
  return RUN_ALL_TESTS();
}
