#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/shared.h"
#include "core/task.h"
#include "model/consent.h"
#include "model/session.h"
#include "runtime/application.h"
#include "upload/answers.h"

// The lock side of the server's commands: answering them, the memory of the last lock, and the
// idle-lock check. This agent never locks the computer itself.
namespace vemlar::lock {

struct State {
  std::optional<int64_t> last_lock_steady_ms;
  // Set with a lock that the idle check made; cleared once the person is active again.
  bool held = false;
};

using SharedState = core::Shared<State>;

[[nodiscard]] SharedState shared_state();

[[nodiscard]] std::optional<core::Millis> since_last_lock(const SharedState& state,
                                                          const core::Clock& clock);
void note_lock(const SharedState& state, const core::Clock& clock, bool held);

// The one answer for the lock commands that pass their checks.
inline constexpr std::string_view kUnsupported = "unsupported";

// Answers a command that is neither a live start nor a phone clock-out.
[[nodiscard]] std::string_view act(runtime::Application& app, const Command& command,
                                   const session::SharedSession& session,
                                   const SharedState& state);

// A lock notice for the web windows. Nothing fills it in this agent.
struct Told {
  int64_t at_ms = 0;
  std::optional<std::string> by;
  int64_t after_mins = 0;

  static constexpr auto json_record() {
    return json::record(json::field("atMs", &Told::at_ms), json::field("by", &Told::by),
                        json::field("afterMins", &Told::after_mins))
        .with_nulls();
  }
};

[[nodiscard]] std::optional<Told> last_told();

// How long the person has not touched the computer. Blocking.
using IdleReader = std::function<std::optional<core::Millis>()>;

// Every 30 s, reads the idle time when the organisation has an idle lock, and releases the hold
// of an earlier idle lock once the person is back. Never locks.
[[nodiscard]] core::Task<> run_idle_lock(runtime::Application& app, pipeline::SharedGate gate,
                                         session::SharedSession session, SharedState state,
                                         IdleReader idle);

}  // namespace vemlar::lock
