#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vemlar::capture::label {

// What a screenshot mainly shows.
enum class Label : uint8_t {
  Spreadsheet,
  Document,
  Slides,
  Email,
  Chat,
  Meeting,
  Code,
  Terminal,
  Design,
  Video,
  Browsing,
  Other,
};

// Matches byte for byte.
[[nodiscard]] std::optional<Label> from_wire(std::string_view word);

}  // namespace vemlar::capture::label
