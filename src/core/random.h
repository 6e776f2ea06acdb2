#pragma once

#include <cstdint>
#include <span>
#include <system_error>

#include "core/result.h"

namespace vemlar::core {

// Fills `bytes` (at most 256) from the kernel's generator; fit for keys.
[[nodiscard]] Result<void, std::error_code> fill_random(std::span<uint8_t> bytes);

// For ids and jitter, where there is nothing useful to do about a failure.
[[nodiscard]] uint64_t random_u64();

}  // namespace vemlar::core
