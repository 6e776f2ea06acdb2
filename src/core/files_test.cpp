#include "core/files.h"

#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace vemlar::core {
namespace {

namespace fs = std::filesystem;

auto count_files(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), {}); }

TEST(Files, AnAtomicWriteReplacesTheFileAndKeepsItPrivate) {
  const test::TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir / "state", std::string(100'000, 'x')));
  EXPECT_EQ(read_file(dir / "state").value().size(), 100'000U);
  EXPECT_EQ(read_file(dir / "state", 99'999).error(), std::errc::file_too_large);

  ASSERT_TRUE(write_file_atomically(dir / "state", "new"));
  EXPECT_EQ(read_file(dir / "state"), "new");
  EXPECT_EQ(fs::status(dir / "state").permissions(), fs::perms(0600));
  EXPECT_EQ(count_files(dir.path()), 1);
}

TEST(Files, AWriteThatFailsHalfWayLeavesTheOldFileAndNothingElse) {
  const test::TempDir dir;
  test::put_file(dir / "state", "old");
  rlimit usual{};
  getrlimit(RLIMIT_FSIZE, &usual);
  const rlimit tight{10, usual.rlim_max};
  std::signal(SIGXFSZ, SIG_IGN);

  setrlimit(RLIMIT_FSIZE, &tight);
  const auto written = write_file_atomically(dir / "state", "more than ten bytes");
  setrlimit(RLIMIT_FSIZE, &usual);

  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(dir / "state"), "old");
  EXPECT_EQ(count_files(dir.path()), 1);
}

TEST(Files, APrivateDirectoryIsMadeOrTightened) {
  const test::TempDir dir;
  ASSERT_TRUE(create_private_directory(dir / "a/b"));
  EXPECT_EQ(fs::status(dir / "a/b").permissions(), fs::perms(0700));

  fs::permissions(dir / "a/b", fs::perms(0777));
  ASSERT_TRUE(create_private_directory(dir / "a/b"));
  EXPECT_EQ(fs::status(dir / "a/b").permissions(), fs::perms(0700));

  test::put_file(dir / "file", "");
  EXPECT_FALSE(create_private_directory(dir / "file"));
}

}  // namespace
}  // namespace vemlar::core
