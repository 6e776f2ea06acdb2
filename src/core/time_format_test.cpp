#include "core/time_format.h"

#include <gtest/gtest.h>

namespace vemlar::core {
namespace {

TEST(TimeFormat, WritesTheYears0000To9999AndNothingElse) {
  const std::pair<int64_t, std::optional<std::string>> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {10'500, "1970-01-01T00:00:10.5Z"},
      {120, "1970-01-01T00:00:00.12Z"},
      {5, "1970-01-01T00:00:00.005Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1'709'210'096'000, "2024-02-29T12:34:56Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {-62'167'219'200'001, std::nullopt},
      {253'402'300'800'000, std::nullopt},
      {INT64_MIN, std::nullopt},
      {INT64_MAX, std::nullopt},
  };
  for (const auto& [unix_ms, text] : cases) EXPECT_EQ(format_rfc3339(unix_ms), text) << unix_ms;
}

}  // namespace
}  // namespace vemlar::core
