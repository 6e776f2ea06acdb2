#pragma once

#include <string_view>

#include "platform/shell.h"

// The application's configuration, fixed when the program is built.
namespace vemlar::config {

// Of every page: nothing from another origin, and no inline script.
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayWindow = "tray";

// The clock window, open from the start. The page draws its chrome and moves it.
[[nodiscard]] platform::WindowSpec main_window();

[[nodiscard]] platform::WindowSpec tray_window();

}  // namespace vemlar::config
