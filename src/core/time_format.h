#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemlar::core {

// RFC 3339 in UTC, such as "1970-01-01T00:00:01.5Z": the fraction loses its trailing zeros and is
// left out when it is 0. Nothing for a time outside the years 0000 to 9999.
[[nodiscard]] std::optional<std::string> format_rfc3339(int64_t unix_ms);

}  // namespace vemlar::core
