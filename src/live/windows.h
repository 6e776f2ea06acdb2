#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell.h"

// The windows of a live session, one per monitor: the question before remote control, and the
// banner that stays at the top of every screen while a session runs.
namespace vemlar::live::ask {

// "index.html?view=control-ask&by=…", with "&recorded=1" for a recorded session.
[[nodiscard]] std::string address(std::string_view by, bool recorded);
// The window's top-left corner on `monitor`, in physical pixels.
[[nodiscard]] platform::Point place(const platform::Monitor& monitor);

void show(platform::Shell& shell, std::string_view by, bool recorded);
void close(platform::Shell& shell);

}  // namespace vemlar::live::ask

namespace vemlar::live::banner {

[[nodiscard]] std::string address(std::string_view by, int64_t at_ms, bool control, bool recorded);
// In logical points: wider for control, and wider still when recorded.
[[nodiscard]] double width(bool control, bool recorded);
[[nodiscard]] platform::Point place(const platform::Monitor& monitor, double width);

void show(platform::Shell& shell, std::string_view by, int64_t at_ms, bool control,
          bool recorded);
void close(platform::Shell& shell);
// At least one banner, and every banner mapped and not minimised.
[[nodiscard]] bool all_shown(platform::Shell& shell);

}  // namespace vemlar::live::banner
