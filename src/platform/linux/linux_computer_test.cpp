#include "platform/linux/linux_computer.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "testing/process.h"

namespace vemlar::platform {
namespace {

TEST(LinuxComputer, PrefersThePrettyNamesAndFallsBackStepByStep) {
  const test::TempDir root;
  const LinuxComputer computer(root.path());
  EXPECT_EQ(computer.os_version(), "");
  EXPECT_EQ(computer.name(), "Unknown device");
  EXPECT_EQ(computer.boot_time_s(), std::nullopt);

  test::put_file(root / "usr/lib/os-release", "NAME='Some Linux'\nVERSION_ID=3\n");
  test::put_file(root / "proc/sys/kernel/hostname", "desk-7\n");
  test::put_file(root / "etc/machine-info", "PRETTY_HOSTNAME=\" \"\n");
  EXPECT_EQ(computer.os_version(), "Some Linux 3");
  EXPECT_EQ(computer.name(), "desk-7");

  test::put_file(root / "etc/os-release",
                 "#PRETTY_NAME=no\nPRETTY_NAME=\"Debian 12 (bookworm)\"\n");
  test::put_file(root / "etc/machine-info", R"(PRETTY_HOSTNAME="Ana's \"big\" laptop")");
  EXPECT_EQ(computer.os_version(), "Debian 12 (bookworm)");
  EXPECT_EQ(computer.name(), R"(Ana's "big" laptop)");
}

TEST(LinuxComputer, KnowsThisBootAndThisProgram) {
  const LinuxComputer computer;
  const core::Clock& clock = core::system_clock();
  EXPECT_NEAR(computer.boot_time_s().value(), (clock.wall_ms() - clock.steady_ms()) / 1000, 5);
  EXPECT_EQ(computer.executable_path(), test::program_path("platform_test"));
}

}  // namespace
}  // namespace vemlar::platform
