#include "reminders/proxy.h"

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace vemlar::proxy {
namespace {

TEST(ProxyProgram, IsFoundOnlyAsAFileBesideTheExecutable) {
  const test::TempDir dir;
  const auto program = dir / "bin/vemlar-proxy";
  EXPECT_EQ(resolve_bin(dir / "exe"), std::nullopt);

  std::filesystem::create_symlink(dir / "bin/vemlar-agent (deleted)", dir / "exe");
  std::filesystem::create_directories(program);
  EXPECT_EQ(resolve_bin(dir / "exe"), std::nullopt);

  std::filesystem::remove(program);
  test::put_file(program, "");
  EXPECT_EQ(resolve_bin(dir / "exe"), program);
}

}  // namespace
}  // namespace vemlar::proxy
