#include "core/uuid.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <openssl/evp.h>

#include "core/panic.h"
#include "core/random.h"

namespace vemlar::core {
namespace {

constexpr size_t kPlainLength = 32;
constexpr size_t kHyphenatedLength = 36;

bool hyphen_before(size_t byte) { return byte == 4 || byte == 6 || byte == 8 || byte == 10; }

void set_version(Uuid& id, uint8_t version) {
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0f) | (version << 4));
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3f) | 0x80);
}

// A 42-bit counter that restarts at a random value each millisecond, its top bit left clear as
// room to count in.
uint64_t next_counter(uint64_t stamp) {
  static std::mutex mutex;
  static std::optional<uint64_t> last_stamp;
  static uint64_t counter = 0;
  std::lock_guard lock(mutex);
  counter = stamp == last_stamp ? counter + 1 : random_u64() >> 23;
  last_stamp = stamp;
  return counter;
}

}  // namespace

Uuid Uuid::v7(int64_t unix_ms) {
  const auto stamp = static_cast<uint64_t>(std::clamp<int64_t>(unix_ms, 0, (1LL << 48) - 1));
  const uint64_t counter = next_counter(stamp);
  const uint64_t high = stamp << 16 | counter >> 30;
  const uint64_t low = (counter & 0x3fff'ffff) << 32 | random_u64() >> 32;
  Uuid id;
  for (size_t i = 0; i < 8; ++i) {
    id.bytes[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    id.bytes[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
  set_version(id, 7);
  return id;
}

Uuid Uuid::v5(const Uuid& name_space, std::string_view name) {
  std::string input(name_space.bytes.begin(), name_space.bytes.end());
  input += name;
  std::array<uint8_t, EVP_MAX_MD_SIZE> sha1{};
  VEMLAR_CHECK(EVP_Digest(input.data(), input.size(), sha1.data(), nullptr, EVP_sha1(), nullptr));
  Uuid id;
  std::copy_n(sha1.begin(), id.bytes.size(), id.bytes.begin());
  set_version(id, 5);
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == kUrn.size() + kHyphenatedLength && text.starts_with(kUrn)) {
    text.remove_prefix(kUrn.size());
  } else if (text.size() == kHyphenatedLength + 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, kHyphenatedLength);
  }
  const bool hyphenated = text.size() == kHyphenatedLength;
  if (!hyphenated && text.size() != kPlainLength) return std::nullopt;

  Uuid id;
  const char* next = text.data();
  for (size_t i = 0; i < id.bytes.size(); ++i, next += 2) {
    if (hyphenated && hyphen_before(i) && *next++ != '-') return std::nullopt;
    if (std::from_chars(next, next + 2, id.bytes[i], 16).ptr != next + 2) return std::nullopt;
  }
  return id;
}

std::string Uuid::to_string() const {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(kHyphenatedLength);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (hyphen_before(i)) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace vemlar::core
