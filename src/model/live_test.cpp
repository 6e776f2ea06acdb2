#include "model/live.h"

#include <gtest/gtest.h>

namespace vemlar::live {
namespace {

TEST(QueryValue, KeepsOnlyAsciiLettersAndDigits) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"Ana9", "Ana9"},
      {"a b", "a%20b"},
      {"-_.~", "%2D%5F%2E%7E"},
      {"\xC3\xA9", "%C3%A9"},
      {"a&at=1#x", "a%26at%3D1%23x"},
      {std::string_view("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vemlar::live
