#include "core/url_host.h"

#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "core/text.h"

// Follows the URL Standard's basic parser for an absolute URL without a base, as far as the host:
// every branch that can fail the parse before the path is here, the path, query and fragment
// (which never fail) are skipped.
namespace vemlar::core {
namespace {

using Host = std::optional<std::string>;  // None: the parse fails.

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Strips what the standard strips before parsing: C0 controls and spaces at either end, and every
// tab and newline.
std::string preprocess(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return to_valid_utf8(out);
}

// Whole value, or none; anything past 2^32 (never a valid part) saturates there.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  constexpr uint64_t kPastAny = uint64_t{1} << 33;
  uint64_t value = 0;
  for (const char c : part) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = std::min(value * radix + digit, kPastAny);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == text.npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

Host parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= uint64_t{1} << (8 * (5 - numbers.size()))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                     address & 0xff);
}

Host parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const auto at = [&](size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto done = [&] { return p >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!done()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && !done() && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (!done() && at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!done()) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (done() || !is_ascii_digit(at(p))) return std::nullopt;
        while (!done() && is_ascii_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            return std::nullopt;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!done() && at(p) == ':') {
      ++p;
      if (done()) return std::nullopt;
    } else if (!done()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written "::".
  std::optional<size_t> run_start;
  size_t run_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
  // Nontransitional, with the bidi and joiner checks and without the STD3 rules, as browsers do.
  static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaDeleter> made(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return idna.get();
}

Host uts46_to_ascii(const std::string& domain) {
  const UIDNA* const idna = uts46();
  if (idna == nullptr) return std::nullopt;
  // With DNS lengths and hyphens left unchecked, as the URL Standard asks.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

Host domain_to_ascii(const std::string& domain) {
  bool plain = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (plain) {
    for (const auto label : split_dots(domain)) {
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        plain = false;
      }
    }
  }
  Host ascii;
  if (plain) {
    ascii.emplace(domain);
    std::transform(ascii->begin(), ascii->end(), ascii->begin(), ascii_lower);
  } else {
    ascii = uts46_to_ascii(domain);
  }
  if (!ascii || ascii->empty()) return std::nullopt;
  if (std::any_of(ascii->begin(), ascii->end(),
                  [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return ascii;
}

Host parse_opaque_host(std::string_view input) {
  std::string out;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_forbidden_host(byte)) return std::nullopt;
    if (byte <= 0x1f || byte > 0x7e) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

Host parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) return parse_opaque_host(input);
  const auto ascii = domain_to_ascii(to_valid_utf8(percent_decode(input)));
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// A file URL's host: what stands between "file://" and the path.
Host file_host(std::string_view rest) {
  if (rest.empty() || !is_slash(rest[0])) return Host("");
  rest.remove_prefix(1);
  if (rest.empty() || !is_slash(rest[0])) return Host("");
  rest.remove_prefix(1);
  const std::string_view buffer = rest.substr(0, rest.find_first_of("/\\?#"));
  if (buffer.empty() || is_drive_letter(buffer)) return Host("");
  auto host = parse_host(buffer, false);
  if (host == "localhost") host->clear();
  return host;
}

// The host and port after the last "@" of the authority.
Host authority_host(std::string_view authority, bool special) {
  if (const size_t at = authority.rfind('@'); at != authority.npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  bool in_brackets = false;
  size_t colon = authority.npos;
  for (size_t i = 0; i < authority.size() && colon == authority.npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) colon = i;
  }
  const std::string_view buffer = authority.substr(0, colon);
  if (colon != authority.npos) {
    if (buffer.empty()) return std::nullopt;
    const std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return std::nullopt;
    uint64_t number = 0;
    for (const char c : port) number = std::min<uint64_t>(number * 10 + (c - '0'), 1 << 20);
    if (number > 65535) return std::nullopt;
  } else if (special && buffer.empty()) {
    return std::nullopt;
  }
  return parse_host(buffer, !special);
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
  const std::string input = preprocess(url);
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' ||
                                  input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::nullopt;
  std::string scheme = input.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  if (scheme == "file") return file_host(rest);
  if (is_special(scheme)) {
    while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    return authority_host(rest.substr(0, rest.find_first_of("/\\?#")), true);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    return authority_host(rest.substr(0, rest.find_first_of("/?#")), false);
  }
  return std::nullopt;  // A path without an authority has no host.
}

}  // namespace vemlar::core
