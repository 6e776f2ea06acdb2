#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/shared.h"
#include "core/task.h"
#include "model/session.h"
#include "runtime/application.h"

// The organisation's clocking rules, kept by the agent itself: clock in on activity, clock out
// after the away minutes (dated back to the last activity), and after the shift ask or clock out.
namespace vemlar::commands {
enum class ClockMode : uint8_t;
}  // namespace vemlar::commands

namespace vemlar::autoclock {

inline constexpr int64_t kMinuteMs = 60'000;

// The Unix ms of the last automatic clock-out; 0 or less means none. Written by automatic clocking,
// read without a lock by the capture loop.
inline std::atomic<int64_t> LAST_AUTO_OUT_MS = 0;

struct AfterShift {
  int64_t mins = 60;                 // 15..240
  std::array<int64_t, 6> ends = {};  // Unix ms; 0 where there is none. In no particular order.
  bool operator==(const AfterShift&) const = default;
};

struct Setting {
  bool on = false;
  int64_t away_mins = 60;  // 15..240
  std::optional<AfterShift> after_shift;

  // From the consent answer's "attendance"; never fails, whatever the server sent.
  [[nodiscard]] static Setting from_wire(const std::optional<json::Value>& attendance);
  bool operator==(const Setting&) const = default;
};

// What survives a restart, in "autoclock.json".
struct Memory {
  Setting setting;
  std::optional<int64_t> last_active_ms;
  bool told = false;  // The person has seen the notice that the agent clocks by itself.
  std::optional<int64_t> still_ms;  // The shift end that the person said they still work past.
  bool operator==(const Memory&) const = default;
};

// The exact bytes of "autoclock.json".
[[nodiscard]] std::string write_memory(const Memory& memory);
// Anything that is not a memory gives the defaults.
[[nodiscard]] Memory read_memory(std::string_view text);

[[nodiscard]] Memory load(const std::filesystem::path& dir);
// Through "autoclock.json.tmp" and a rename. A failure is only printed.
void save(const std::filesystem::path& dir, const Memory& memory);

struct Inner {
  Memory memory;
  bool ticked = false;
  int64_t last_tick_ms = 0;
  int64_t last_punch_ms = 0;
  std::optional<bool> last_auto;  // After an automatic punch: whether it clocked in.
  int64_t last_save_ms = 0;
  bool own_clock_out = false;  // The person clocked out themselves: clock-in waits for an absence.
};

// The one automatic-clocking state of the process; copies share it.
class AutoState {
 public:
  // Loads "autoclock.json" from `dir`; without a directory nothing is loaded or saved.
  [[nodiscard]] static AutoState open(std::optional<std::filesystem::path> dir);

  // Runs `use(Inner&)` under the mutex and gives its result. Saves made inside it never overlap.
  template <typename F>
  auto with(F&& use) const {
    const std::scoped_lock lock(cell_->mutex);
    return std::forward<F>(use)(cell_->inner);
  }
  // Under the mutex, that is, from inside with().
  void save_locked(const Inner& inner) const;

 private:
  struct Cell {
    std::optional<std::filesystem::path> dir;
    std::mutex mutex;
    Inner inner;
  };
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
};

// The setting as the server last said it; nothing until it has spoken in this run.
struct SharedSetting {
  core::Shared<std::optional<Setting>> value;
};
[[nodiscard]] SharedSetting shared();
void set(const SharedSetting& shared, const Setting& setting);
[[nodiscard]] std::optional<Setting> heard(const SharedSetting& shared);

struct LastAuto {
  bool clocked_in = false;
  int64_t at_ms = 0;
  static constexpr auto json_record() {
    return json::record(json::field("clockedIn", &LastAuto::clocked_in),
                        json::field("atMs", &LastAuto::at_ms));
  }
};

// What the windows show of automatic clocking.
struct View {
  bool on = false;
  int64_t away_mins = 60;
  std::optional<int64_t> after_shift_mins;
  bool notice = false;
  std::optional<LastAuto> last;
  static constexpr auto json_record() {
    return json::record(json::field("on", &View::on), json::field("awayMins", &View::away_mins),
                        json::field("afterShiftMins", &View::after_shift_mins),
                        json::field("notice", &View::notice), json::field("last", &View::last))
        .with_nulls();
  }
};

// Every punch that changed the session.
void note_punch(runtime::Application& app, bool clock_in, commands::ClockMode mode, int64_t at_ms);
void acknowledge(runtime::Application& app);
void still_working(const AutoState& state, int64_t shift_end_ms);
[[nodiscard]] View view(runtime::Application& app);
// For the sign-out: everything is forgotten, the file too.
void forget(runtime::Application& app);
// At a clean exit: keeps the last activity for the next start. Blocks on the idle reading.
void note_exit(runtime::Application& app);

// One look at the facts.
struct Facts {
  std::optional<int64_t> idle_ms;
  Setting setting;
  session::SessionState session;
  std::optional<int64_t> last_active_ms;
  std::optional<int64_t> still_ms;
  int64_t now_ms = 0;
  bool gap = false;  // After a sleep, a stall or the start: no reading of this tick counts.
  bool server_fresh = false;
  bool update_required = false;
  bool capture_blocked = false;
  bool own_clock_out = false;
};

struct ClockIn {
  bool operator==(const ClockIn&) const = default;
};
struct ClockOut {
  int64_t at_ms = 0;
  int64_t since_ms = 0;  // Only the session that began then.
  commands::ClockMode mode;
  bool operator==(const ClockOut&) const = default;
};

struct Decision {
  std::optional<int64_t> last_active_ms;
  std::optional<ClockIn> clock_in;
  std::optional<ClockOut> clock_out;
  std::optional<int64_t> ask_for_ms;  // The shift end that the "ask" card is wanted for.
  bool own_clock_out = false;
};

// Pure.
[[nodiscard]] Decision decide(const Facts& facts);

// One tick of the task.
[[nodiscard]] core::Task<> tick(runtime::Application& app);
// A tick every second until the application's loop_stop.
[[nodiscard]] core::Task<> run(runtime::Application& app);

// Adds the commands of automatic clocking, the away card and the after-shift card.
void register_auto_clocking(runtime::CommandRegistry& registry);

}  // namespace vemlar::autoclock
