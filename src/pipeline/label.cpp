#include "pipeline/label.h"

#include <algorithm>
#include <array>

namespace vemlar::capture::label {

std::optional<Label> from_wire(std::string_view word) {
  // In the order of the enumeration.
  static constexpr std::array<std::string_view, 12> kWords = {
      "spreadsheet", "document", "slides", "email", "chat",     "meeting",
      "code",        "terminal", "design", "video", "browsing", "other"};
  const auto found = std::find(kWords.begin(), kWords.end(), word);
  if (found == kWords.end()) return std::nullopt;
  return static_cast<Label>(found - kWords.begin());
}

}  // namespace vemlar::capture::label
