#include "core/text.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace vemlar::core {
namespace {

TEST(Text, CountsAndCutsByScalarValue) {
  constexpr std::string_view kText = "aé€😀z";
  EXPECT_TRUE(is_valid_utf8(kText));
  EXPECT_EQ(count_scalars(kText), 5U);
  EXPECT_EQ(count_utf16_units(kText), 6U);
  EXPECT_EQ(first_scalars(kText, 4), "aé€😀");
  EXPECT_EQ(first_scalars(kText, 9), kText);
  // A character beyond the first plane takes two units and is never halved.
  EXPECT_EQ(first_utf16_units(kText, 4), "aé€");
  EXPECT_EQ(first_utf16_units(kText, 5), "aé€😀");
  EXPECT_EQ(first_utf16_units(kText, 0), "");
  EXPECT_EQ(first_utf16_units(kText, 99), kText);
}

TEST(Text, ReplacesEachBrokenSequence) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\x80z", "a\uFFFDz"},
      {"\xe2\x82", "\uFFFD"},                            // Cut short.
      {"\xf0\x9f\x98z", "\uFFFDz"},                      // Cut short inside the text.
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // Overlong.
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},            // Overlong.
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // A surrogate.
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // Past U+10FFFF.
  };
  for (const auto& [broken, mended] : cases) {
    EXPECT_FALSE(is_valid_utf8(broken)) << mended;
    EXPECT_EQ(to_valid_utf8(broken), mended);
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
  EXPECT_EQ(trim("\u00a0\t é b\u3000\n"), "é b");
  EXPECT_EQ(trim(" \u2003 "), "");
  EXPECT_EQ(trim("\u200b"), "\u200b");
}

TEST(Text, ParsesWholeIntegersThatFit) {
  EXPECT_EQ(parse_integer<uint8_t>("+007"), 7);
  EXPECT_EQ(parse_integer<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_integer<uint8_t>("256"), std::nullopt);
  EXPECT_EQ(parse_integer<uint8_t>("-0"), std::nullopt);
  for (const char* text : {"", "+", "-", "+-1", "++1", " 1", "1 ", "1.0", "9223372036854775808"}) {
    EXPECT_EQ(parse_integer<int64_t>(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vemlar::core
