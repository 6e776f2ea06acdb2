#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vemlar::core {

// Ordered as its text is. The default is the nil UUID.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Stamped with `unix_ms`. Ids made one after another in the same millisecond still ascend.
  [[nodiscard]] static Uuid v7(int64_t unix_ms);
  [[nodiscard]] static Uuid v5(const Uuid& name_space, std::string_view name);

  // Takes 32 hexadecimal digits of either case, plain or hyphenated; the hyphenated form may stand
  // in braces or after "urn:uuid:".
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);

  // Lower-case and hyphenated.
  [[nodiscard]] std::string to_string() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace vemlar::core

template <>
struct std::hash<vemlar::core::Uuid> {
  size_t operator()(const vemlar::core::Uuid& id) const noexcept {
    return std::hash<std::string_view>{}(
        {reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()});
  }
};
