#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace vemlar::core {

// Writes `line` and a line break to standard error in one piece.
void print_line(std::string_view line);

// Prints a problem that needs no one's attention, after "vemlar-agent: ". Never pass it a secret.
template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  print_line("vemlar-agent: " + fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vemlar::core
