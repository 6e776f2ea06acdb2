#include "consent/unattended.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "model/live.h"
#include "testing/sandbox.h"

namespace vemlar::unattended {
namespace {

TEST(Unattended, IsOnOnlyWhenTheFilePlainlySaysSo) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"unattended":true,"other":1})", true},
      {"[true]", true},
      {R"({"unattended":false})", false},
      {R"({"unattended":"true"})", false},
      {R"({"unattended":true,"unattended":true})", false},
      {"{}", false},
      {"true", false},
      {R"({"unattended":true)", false},
  };
  const test::TempDir dir;
  for (const auto& [text, on] : cases) {
    test::put_file(dir / "remote-control.json", text);
    ALLOWED = !on;
    load(dir.path());
    EXPECT_EQ(ALLOWED, on) << text;
  }
}

TEST(Unattended, StaysOffAfterARestartOnceForgotten) {
  const test::TempDir dir;
  test::put_file(dir / "remote-control.json", R"({"unattended":true})");
  load(dir.path());
  forget(dir.path());
  EXPECT_FALSE(ALLOWED);
  load(dir.path());
  EXPECT_FALSE(ALLOWED);
  forget(dir.path());  // A missing file is no error.
}

struct UnattendedSet : testing::Test {
  ~UnattendedSet() override {
    live::CONTROLLING = false;
    live::STOP = false;
    ALLOWED = false;
  }

  std::string file() { return core::read_file(dir / "remote-control.json").value_or("none"); }

  test::TempDir dir;
};

TEST_F(UnattendedSet, WritesTheFileOwnerOnlyThenTheSwitch) {
  ASSERT_TRUE(set(dir.path(), true));
  EXPECT_TRUE(ALLOWED);
  EXPECT_EQ(file(), R"({"unattended":true})");
  struct stat info {};
  ASSERT_EQ(stat((dir / "remote-control.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(set(dir.path(), false));
  EXPECT_FALSE(ALLOWED);
  EXPECT_EQ(file(), R"({"unattended":false})");
  EXPECT_FALSE(std::filesystem::exists(dir / "remote-control.json.tmp"));
  EXPECT_FALSE(live::STOP);  // No one was in control.
  load(dir.path());
  EXPECT_FALSE(ALLOWED);
}

TEST_F(UnattendedSet, WhileControlledOnlySwitchingOffWorksAndItStopsTheSession) {
  live::CONTROLLING = true;
  EXPECT_EQ(set(dir.path(), true), core::fail(std::string(kControlled)));
  EXPECT_FALSE(ALLOWED);
  EXPECT_EQ(file(), "none");

  ALLOWED = true;
  ASSERT_TRUE(set(dir.path(), false));
  EXPECT_FALSE(ALLOWED);
  EXPECT_TRUE(live::STOP);
}

TEST_F(UnattendedSet, AFailedRenameKeepsTheSwitchAsItWas) {
  std::filesystem::create_directory(dir / "remote-control.json");  // Nothing can replace it.
  test::put_file(dir / "remote-control.json" / "x", "");
  EXPECT_EQ(set(dir.path(), true), core::fail(std::string(kNotSaved)));
  EXPECT_FALSE(ALLOWED);
  EXPECT_EQ(set(dir / "missing", true), core::fail(std::string(kNotSaved)));
  EXPECT_FALSE(ALLOWED);
}

}  // namespace
}  // namespace vemlar::unattended
