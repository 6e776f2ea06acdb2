#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/shared.h"

namespace vemlar::session {

// The time clock. Times are Unix milliseconds.
struct SessionState {
  std::optional<int64_t> since_ms;
  std::optional<int64_t> paused_since_ms;
  bool clocked_in = false;

  bool operator==(const SessionState&) const = default;
};

using SharedSession = core::Shared<SessionState>;

[[nodiscard]] SharedSession shared_session();
[[nodiscard]] SessionState read_session(const SharedSession& session);

// Clocks out only the session that began at `since_ms`, so that a clock-out meant for one session
// cannot end a later one. Gives the state afterwards.
SessionState clock_out_if(const SharedSession& session, int64_t since_ms);

// Clocked in, not on a break, and for less than twelve hours.
[[nodiscard]] bool is_working_time(const SessionState& state, int64_t now_ms);

// "session.json" in the data directory, which carries a session over a restart.
namespace persist {

// A failure is printed and leaves the earlier file as it was.
void save(const std::filesystem::path& dir, const SessionState& state);

// Not clocked in unless the file says so and says since when.
[[nodiscard]] SessionState load(const std::filesystem::path& dir);

// The integer that follows `key` in the file's text.
[[nodiscard]] std::optional<int64_t> field(std::string_view text, std::string_view key);

}  // namespace persist
}  // namespace vemlar::session
