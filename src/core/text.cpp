#include "core/text.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwctype>

namespace vemlar::core {
namespace {

struct Decoded {
  std::optional<char32_t> scalar;
  size_t length;  // Of a broken sequence: as much as could have begun a valid one, at least 1.
};

Decoded decode_first(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text.front());
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xc2 || lead > 0xf4) return {std::nullopt, 1};

  const size_t length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  uint8_t lowest = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  uint8_t highest = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  char32_t scalar = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i == text.size()) return {std::nullopt, i};
    const auto next = static_cast<uint8_t>(text[i]);
    if (next < lowest || next > highest) return {std::nullopt, i};
    scalar = scalar << 6 | (next & 0x3f);
    lowest = 0x80;
    highest = 0xbf;
  }
  return {scalar, length};
}

}  // namespace

char32_t pop_scalar(std::string_view& text) {
  const Decoded first = decode_first(text);
  text.remove_prefix(first.length);
  return first.scalar.value_or(kReplacementCharacter);
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Decoded first = decode_first(text);
    if (!first.scalar) return false;
    text.remove_prefix(first.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    const Decoded first = decode_first(text);
    valid += first.scalar ? text.substr(0, first.length) : "\uFFFD";
    text.remove_prefix(first.length);
  }
  return valid;
}

size_t count_scalars(std::string_view text) {
  size_t count = 0;
  for (; !text.empty(); ++count) pop_scalar(text);
  return count;
}

size_t count_utf16_units(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) count += pop_scalar(text) > 0xffff ? 2 : 1;
  return count;
}

std::string_view first_scalars(std::string_view text, size_t count) {
  std::string_view rest = text;
  for (; count > 0 && !rest.empty(); --count) pop_scalar(rest);
  return text.substr(0, text.size() - rest.size());
}

std::string_view first_utf16_units(std::string_view text, size_t count) {
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view after = rest;
    const size_t units = pop_scalar(after) > 0xffff ? 2 : 1;
    if (units > count) break;
    count -= units;
    rest = after;
  }
  return text.substr(0, text.size() - rest.size());
}

bool is_white_space(char32_t scalar) {
  constexpr std::u32string_view kScattered = U" \x85\u00a0\u1680\u2028\u2029\u202f\u205f\u3000";
  return (scalar >= U'\t' && scalar <= U'\r') || (scalar >= 0x2000 && scalar <= 0x200a) ||
         kScattered.contains(scalar);
}

bool is_alphanumeric(char32_t scalar) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (unicode != nullptr) return iswalnum_l(scalar, unicode) != 0;
  return scalar > 0x7f || is_ascii_alphanumeric_or(static_cast<char>(scalar), "");
}

bool is_ascii_alphanumeric_or(char c, std::string_view marks) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         marks.contains(c);
}

bool is_invisible_mark(char32_t scalar) {
  return scalar == 0x00ad || scalar == 0x200b || scalar == 0x200e || scalar == 0x200f ||
         (scalar >= 0x202a && scalar <= 0x202e) || scalar == 0x2060 ||
         (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0xfeff;
}

std::string_view trim(std::string_view text) { return trim_if(text, is_white_space); }

std::string_view trim_if(std::string_view text, bool (*unwanted)(char32_t)) {
  size_t begin = text.size();
  size_t end = text.size();
  for (std::string_view rest = text; !rest.empty();) {
    const size_t at = text.size() - rest.size();
    if (unwanted(pop_scalar(rest))) continue;
    begin = std::min(begin, at);
    end = text.size() - rest.size();
  }
  return text.substr(begin, end - begin);
}

std::string_view pop_word(std::string_view& text) {
  while (!text.empty()) {
    const std::string_view start = text;
    size_t length = 0;
    while (!text.empty() && !is_white_space(pop_scalar(text))) length = start.size() - text.size();
    if (length > 0) return start.substr(0, length);
  }
  return {};
}

std::string_view pop_field(std::string_view& text, char separator) {
  const std::string_view field = text.substr(0, text.find(separator));
  text.remove_prefix(std::min(text.size(), field.size() + 1));
  return field;
}

}  // namespace vemlar::core
