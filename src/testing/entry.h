#pragma once

#include <string>
#include <string_view>

// What the test_entry program prints: its text after every change, and a line of its own each time
// its window gains or loses the keyboard.
namespace vemlar::test {

inline constexpr std::string_view kEntryHasKeyboard = "(keyboard)";
inline constexpr std::string_view kEntryLostKeyboard = "(no keyboard)";

// Whether the entry's window holds the keyboard as the program itself knows it. A desktop's shell
// can give a window the focus before the program is told of a keyboard at all: on a desktop with
// no keyboard of its own, one appears only with a remote input session, and keys sent before the
// program has asked for it are lost.
[[nodiscard]] inline bool entry_has_keyboard(std::string_view output) {
  const size_t gained = output.rfind(std::string(kEntryHasKeyboard) + "\n");
  const size_t lost = output.rfind(std::string(kEntryLostKeyboard) + "\n");
  return gained != std::string_view::npos && (lost == std::string_view::npos || gained > lost);
}

// The entry's text as it last printed it; empty before any change.
[[nodiscard]] inline std::string entry_text(std::string_view output) {
  std::string text;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    if (end == std::string_view::npos) break;  // A line still being written.
    const std::string_view line = output.substr(0, end);
    if (line != kEntryHasKeyboard && line != kEntryLostKeyboard) text = line;
    output.remove_prefix(end + 1);
  }
  return text;
}

}  // namespace vemlar::test
