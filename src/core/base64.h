#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemlar::core {

// Standard base64 (RFC 4648, section 4) with "=" fill. Bytes travel in std::string.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Takes the canonical form only: exact fill, no white space, no leftover bits.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vemlar::core
