#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/task.h"
#include "model/app_lock.h"
#include "platform/shell.h"
#include "runtime/application.h"
#include "runtime/command_registry.h"
#include "upload/answers.h"
#include "upload/client.h"

// The app lock: a lock window over every monitor until the lock is lifted, and the lock events
// that the organisation's server must hear of. Only the idle lock raises it, and that never does
// in this agent; everything else here works whenever it is raised.
namespace vemlar::applock {

inline constexpr std::string_view kWindowPrefix = "app-lock-";
inline constexpr std::string_view kTitle = "Vemlar — this computer is locked";
// The longest name of a locker that the windows show.
inline constexpr size_t kMaxBy = 120;

// Who locked, and when.
struct Open {
  std::optional<std::string> by;  // Never empty.
  std::optional<uint32_t> mins;   // The idle minutes of the rule that locked.
  int64_t at_ms = 0;

  // The consent answer's "appLock". Nothing when it is absent or not a usable instruction.
  [[nodiscard]] static std::optional<Open> from_wire(const std::optional<json::Value>& value);

  bool operator==(const Open&) const = default;
};

// What the server said last about the app lock.
struct ServerWord {
  std::optional<Open> instruction;  // Nothing: no app lock is asked for.
  bool lock_mode_app = false;
  int64_t heard_steady_ms = 0;
};

struct State {
  std::deque<upload::LockEvent> queued;  // Not yet accepted by the server, oldest first.
  std::optional<Open> shown;
  std::optional<ServerWord> server;  // Nothing until the first consent answer of the enrolment.
  std::optional<int64_t> last_change_steady_ms;
  std::optional<int64_t> last_send_try_steady_ms;
  uint32_t generation = 0;  // Of the lock windows; one more before every build.
};

// A copy of the process's state.
[[nodiscard]] State state();

// "app-lock-{generation}-{monitor}"
[[nodiscard]] std::string window_label(uint32_t generation, size_t monitor);
// "index.html?view=app-lock&by=…&at=…[&mins=…]"
[[nodiscard]] std::string window_page(const Open& open);

// From the consent refresh, after every answer it applied. An instruction that names nobody is
// kept with the rule's idle minutes.
void server_says(std::optional<Open> instruction, bool lock_mode_app,
                 std::optional<uint32_t> lock_mins, int64_t heard_steady_ms);

// Raises the overlay and queues `event` for the server. True when a lock is shown afterwards;
// false, having changed nothing else, when no window could be made.
bool show_telling(runtime::Application& app, const Open& open,
                  std::optional<upload::LockEvent> event);

// Takes the overlay down and drops the queued "locked" events.
void hide(runtime::Application& app);
// The same, then tells the server that the person clocked out from the lock screen.
void clocked_out(runtime::Application& app);
// The same as hide, for a sign-out: forgets every queued event and what the server said.
void forget(runtime::Application& app);

// Drops the queued "locked" events, which a lifted lock makes untrue.
void take_down(std::deque<upload::LockEvent>& queued);

// Keeps windows and server in step every 1.5 s until the agent stops.
[[nodiscard]] core::Task<> run(runtime::Application& app);
// One step of it. A send that comes due goes on in a task of its own.
void tick(runtime::Application& app);
// The window part of the step: places the windows, or rebuilds them when they do not match the
// monitors.
void keep(runtime::Application& app);

// The lock windows of `generation`, one per monitor. True when at least one was made.
bool build(runtime::Application& app, const Open& open, uint32_t generation);
// Puts the window over the whole monitor, shown and above everything.
void cover(platform::Shell& shell, std::string_view label, const platform::Monitor& monitor);
// Every lock window, without asking.
void destroy(runtime::Application& app);

// A client for the stored credential; nothing without one. Blocks on the keychain.
[[nodiscard]] std::optional<upload::DeviceClient> client(runtime::Application& app);
// Whether lock events are being sent now.
[[nodiscard]] bool sending();
// Sends the queued events in order; the first that fails stays first.
[[nodiscard]] core::Task<upload::Result<void>> flush(upload::DeviceClient& client);

enum class CodeAnswer : uint8_t { Unlocked, Wrong, Unreachable };
[[nodiscard]] std::string_view text(CodeAnswer answer);

// The check of an unlock code that the person typed, for the window `window`.
[[nodiscard]] core::Task<runtime::CommandResult<CodeAnswer>> try_code(runtime::Application& app,
                                                                      std::string window,
                                                                      std::string code);

// Adds "lock_clock_out" and "lock_unlock_code".
void register_commands(runtime::CommandRegistry& registry);

}  // namespace vemlar::applock

namespace vemlar::commands {

inline constexpr std::string_view kNotFromLockScreen = "Not from the lock screen.";

// The lock screen's clock-out button.
[[nodiscard]] core::Task<runtime::CommandResult<>> lock_clock_out(runtime::Caller caller);

struct UnlockCodeArguments {
  std::string code;

  static constexpr auto json_record() {
    return json::record(json::field("code", &UnlockCodeArguments::code));
  }
};

// Answers "unlocked", "wrong" or "unreachable".
[[nodiscard]] core::Task<runtime::CommandResult<std::string>> lock_unlock_code(
    runtime::Caller caller, UnlockCodeArguments arguments);

}  // namespace vemlar::commands
