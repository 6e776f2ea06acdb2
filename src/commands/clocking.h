#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/task.h"
#include "model/session.h"
#include "queue/queue.h"
#include "runtime/application.h"

// Every clock-in and clock-out, whoever asks for it, as one consistent change of the session.
namespace vemlar::commands {

// Who punched. It decides what the windows and the queued row say.
enum class ClockMode : uint8_t { ByPerson, Auto, AfterShift };

// Working time ends this long after a clock-in.
inline constexpr int64_t kCeilingMs = 12 * 60 * 60 * 1000;

// The session as the windows see it.
struct SessionView {
  bool clocked_in = false;
  bool paused = false;
  std::optional<int64_t> paused_since_ms;
  std::optional<int64_t> since_ms;
  int64_t ceiling_ms = kCeilingMs;

  [[nodiscard]] static SessionView of(const session::SessionState& state);

  static constexpr auto json_record() {
    return json::record(json::field("clockedIn", &SessionView::clocked_in),
                        json::field("paused", &SessionView::paused),
                        json::field("pausedSinceMs", &SessionView::paused_since_ms),
                        json::field("sinceMs", &SessionView::since_ms),
                        json::field("ceilingMs", &SessionView::ceiling_ms))
        .with_nulls();
  }
  bool operator==(const SessionView&) const = default;
};

// What "vemlar://session" carries.
struct SessionChanged {
  SessionView session;
  std::string cause;  // "manual" or "auto".

  static constexpr auto json_record() {
    return json::record(json::field("session", &SessionChanged::session),
                        json::field("cause", &SessionChanged::cause));
  }
};

// The session now; not clocked in while the agent is dormant.
[[nodiscard]] session::SessionState current_session(runtime::Application& app);

struct Applied {
  session::SessionState state;
  bool changed = false;  // Whether clocked-in differs from before.
};

// Runs `change` on the session and saves it, one change at a time in the whole process. Blocks on
// the file.
[[nodiscard]] Applied apply(runtime::Application& app,
                            const std::function<void(session::SessionState&)>& change);

// Queues the row of a punch, waiting for room in the queue rather than dropping it.
[[nodiscard]] core::Task<> enqueue_attendance(runtime::Application& app, queue::ItemKind kind,
                                              ClockMode mode, int64_t at_ms);

// Clocks in or out at `at_ms`. A clock-out with `only_if_since` ends only the session that began
// then. Gives the session afterwards, changed or not.
[[nodiscard]] core::Task<session::SessionState> clock_to(std::optional<int64_t> only_if_since,
                                                         runtime::Application& app, int64_t at_ms,
                                                         bool clock_in, ClockMode mode);

// Ends a break, if one is open. `tell` also tells the windows.
[[nodiscard]] core::Task<session::SessionState> end_left_break(runtime::Application& app,
                                                               bool tell);

// Whether a clock-in must wait for the person to read the monitoring notice first: one is unread
// and the server said so at most 15 minutes ago.
[[nodiscard]] bool notice_comes_first(const std::optional<std::string>& unread,
                                      int64_t last_answer_ms, int64_t now_ms);

// Adds "clock_in", "clock_out", "pause", "resume" and "session_state".
void register_clocking(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands

namespace vemlar::breaks {

// For start-up, once the session is loaded: ends in the background a break that an earlier run left
// open.
void end_left_open(runtime::Application& app);

}  // namespace vemlar::breaks
