#include "core/random.h"

#include <unistd.h>

#include <array>
#include <bit>

#include "core/files.h"
#include "core/panic.h"

namespace vemlar::core {

Result<void, std::error_code> fill_random(std::span<uint8_t> bytes) {
  if (getentropy(bytes.data(), bytes.size()) != 0) return fail(last_os_error());
  return {};
}

uint64_t random_u64() {
  std::array<uint8_t, sizeof(uint64_t)> bytes{};
  VEMLAR_CHECK(fill_random(bytes).has_value());
  return std::bit_cast<uint64_t>(bytes);
}

}  // namespace vemlar::core
