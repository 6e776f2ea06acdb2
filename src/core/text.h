#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text is UTF-8. Where it is not, each broken sequence counts as one U+FFFD.
namespace vemlar::core {

inline constexpr char32_t kReplacementCharacter = 0xfffd;

// Takes the first scalar value off `text`, which is not empty.
char32_t pop_scalar(std::string_view& text);

[[nodiscard]] bool is_valid_utf8(std::string_view text);
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

[[nodiscard]] size_t count_scalars(std::string_view text);
[[nodiscard]] size_t count_utf16_units(std::string_view text);
// The first `count` scalar values, or all of them when there are fewer.
[[nodiscard]] std::string_view first_scalars(std::string_view text, size_t count);
// The longest start of `text` that takes at most `count` UTF-16 units, never cut inside a
// scalar value.
[[nodiscard]] std::string_view first_utf16_units(std::string_view text, size_t count);

// Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t scalar);
// A mark that shows nothing or turns the direction of what follows: the soft hyphen, zero-width
// characters, the byte-order mark and the bidirectional embeddings, overrides and isolates.
[[nodiscard]] bool is_invisible_mark(char32_t scalar);
// A letter or digit of any script.
[[nodiscard]] bool is_alphanumeric(char32_t scalar);
// An ASCII letter or digit, or one of `marks`.
[[nodiscard]] bool is_ascii_alphanumeric_or(char c, std::string_view marks);

// Without white space at either end.
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_if(std::string_view text, bool (*unwanted)(char32_t));

// Takes the first run of anything but white space off `text`; empty when there is none.
std::string_view pop_word(std::string_view& text);

// Takes what stands before the first `separator` (or everything) and the separator off `text`.
std::string_view pop_field(std::string_view& text, char separator);

// A decimal integer that fits `T` and nothing else: one optional sign, then digits.
template <std::integral T>
[[nodiscard]] std::optional<T> parse_integer(std::string_view text) {
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace vemlar::core
