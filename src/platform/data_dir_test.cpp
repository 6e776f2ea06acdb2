#include "platform/data_dir.h"

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

TEST(DataDir, FollowsXdgThenHome) {
  const struct {
    std::optional<std::string> data_home, home, expected;
  } cases[] = {
      {"/data", "/home/ana", "/data/com.halvoco.vemlar.agent"},
      {"/data", std::nullopt, "/data/com.halvoco.vemlar.agent"},
      {std::nullopt, "/home/ana", "/home/ana/.local/share/com.halvoco.vemlar.agent"},
      {"relative", "/home/ana", "/home/ana/.local/share/com.halvoco.vemlar.agent"},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& each : cases) {
    const test::ScopedEnv data_home("XDG_DATA_HOME", each.data_home), home("HOME", each.home);
    EXPECT_EQ(app_data_dir(), each.expected);
  }
}

}  // namespace
}  // namespace vemlar::platform
