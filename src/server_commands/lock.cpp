#include "server_commands/lock.h"

#include <chrono>

#include "server_commands/applock.h"

namespace vemlar::lock {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMaxAgeSecs = 600;
constexpr auto kLockSpacing = 300s;
constexpr auto kBackAfter = 60s;
constexpr auto kIdleCheckEvery = 30s;

// The locking step of the idle check. Locking is not offered, so it stays off.
constexpr bool kIdleLocking = false;

std::mutex told_mutex;
std::optional<Told> told;

}  // namespace

SharedState shared_state() { return {}; }

std::optional<core::Millis> since_last_lock(const SharedState& state, const core::Clock& clock) {
  const std::optional<int64_t> last = state.get().last_lock_steady_ms;
  if (!last) return std::nullopt;
  return core::Millis(clock.steady_ms() - *last);
}

void note_lock(const SharedState& state, const core::Clock& clock, bool held) {
  state.update([&](State& value) {
    value.last_lock_steady_ms = clock.steady_ms();
    if (held) value.held = true;
  });
}

std::string_view act(runtime::Application& app, const Command& command,
                     const session::SharedSession& session, const SharedState& state) {
  const session::SessionState now = session::read_session(session);
  const std::optional<core::Millis> since = since_last_lock(state, app.clock);
  if (command.kind == "app_unlock") {
    applock::hide(app);
    return "unlocked";
  }
  if (command.kind == "lock" || command.kind == "app_lock") {
    if (command.age_secs > kMaxAgeSecs) return "too_old";
    if (!now.clocked_in) return "not_clocked_in";
    if (since && std::chrono::floor<std::chrono::seconds>(*since) < kLockSpacing) {
      return "too_soon";
    }
    return kUnsupported;
  }
  return "unknown_command";
}

std::optional<Told> last_told() {
  const std::lock_guard lock(told_mutex);
  return told;
}

core::Task<> run_idle_lock(runtime::Application& app, pipeline::SharedGate gate,
                           session::SharedSession session, SharedState state, IdleReader idle) {
  do {
    const std::optional<uint32_t> lock_mins = pipeline::read_gate(gate).lock_mins;
    if (lock_mins && !applock::UP) {
      const std::optional<core::Millis> idle_for = co_await app.async.blocking([&] { return idle(); });
      if (idle_for) {
        if (std::chrono::floor<std::chrono::seconds>(*idle_for) < kBackAfter) {
          state.update([](State& value) { value.held = false; });
        }
        if constexpr (kIdleLocking) {
          // Would raise the overlay with the "locked"/"idle" event once the person has been idle
          // for the organisation's minutes, clocked in, not held, and not locked in 300 s.
          static_cast<void>(session);
        }
      }
    }
  } while (!co_await core::sleep_or_stop(app.clock, kIdleCheckEvery, app.loop_stop));
}

}  // namespace vemlar::lock
