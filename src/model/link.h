#pragma once

#include <cstdint>
#include <optional>

#include "core/shared.h"

// How things stand with the organisation's server, as the consent refresh sees them.
namespace vemlar::link {

struct Link {
  std::optional<int64_t> last_reached_ms;
  bool paused = false;  // Capture has stopped because the server stayed silent for too long.

  bool operator==(const Link&) const = default;
};

using SharedLink = core::Shared<Link>;

[[nodiscard]] inline SharedLink shared() { return {}; }
[[nodiscard]] inline Link read(const SharedLink& link) { return link.get(); }

inline void reached(const SharedLink& link, int64_t at_ms) { link.set({.last_reached_ms = at_ms}); }

inline void paused(const SharedLink& link) {
  link.update([](Link& state) { state.paused = true; });
}

}  // namespace vemlar::link
