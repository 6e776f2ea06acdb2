#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/json.h"

// Which local time the windows and the notifications show.
namespace vemlar::clockzone {

inline constexpr int32_t kUnknownOffset = std::numeric_limits<int32_t>::max();

// Minutes east of UTC, as the windows last reported them through set_offset.
inline std::atomic<int32_t> OFFSET_MINS = kUnknownOffset;

// Ignores an offset that no place on earth has.
void set_offset(int64_t minutes);

// The organisation's time-zone name.
void server_says(std::optional<std::string> zone);
[[nodiscard]] std::optional<std::string> shown();

// The zone member of a consent answer, when it looks like a zone name.
[[nodiscard]] std::optional<std::string> from_wire(const std::optional<json::Value>& member);

}  // namespace vemlar::clockzone
