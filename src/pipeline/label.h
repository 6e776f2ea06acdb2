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

#include <string>
#include <vector>

namespace vemlar::capture::label {

// The word a label goes by on the wire.
[[nodiscard]] std::string_view word(Label label);

// The words of recognised lines: split at white space, empty pieces dropped, in order.
[[nodiscard]] std::vector<std::string> words_of(const std::vector<std::string>& lines);

// What a screenshot shows, from the front application's name, the page host and the words read in
// it: a known application or site first, then the words if one kind clearly leads, then whether
// the application is a browser; "other" when nothing tells.
[[nodiscard]] Label pick(const std::optional<std::string>& app_name,
                         const std::optional<std::string>& host,
                         const std::vector<std::string>& words);

}  // namespace vemlar::capture::label
