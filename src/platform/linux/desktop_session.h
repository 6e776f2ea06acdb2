#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemlar::platform {

// What kind of desktop session the agent runs in, read once at start.
enum class SessionKind {
  X11,
  GnomeWayland,  // GNOME Shell as the Wayland compositor, with Xwayland for the agent's windows.
  Wayland,       // Another compositor: none of GNOME's interfaces answer.
};

// How the session names itself.
[[nodiscard]] std::string_view name(SessionKind kind);

// From XDG_SESSION_TYPE, or where that is unset WAYLAND_DISPLAY, and whether mutter's idle monitor
// answers on the session bus.
[[nodiscard]] SessionKind choose_session(std::optional<std::string_view> session_type,
                                         std::optional<std::string_view> wayland_display,
                                         bool mutter_answers);

// The same from this process's environment and session bus.
[[nodiscard]] SessionKind read_session();

}  // namespace vemlar::platform
