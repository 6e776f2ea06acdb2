#include "consent/unattended.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vemlar::unattended
