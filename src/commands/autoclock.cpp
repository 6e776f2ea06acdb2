#include "commands/autoclock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/aftershift.h"
#include "commands/away.h"
#include "commands/clocking.h"
#include "core/files.h"
#include "core/log.h"
#include "core/notification.h"
#include "core/saturating.h"
#include "model/app_lock.h"
#include "model/live.h"
#include "model/update.h"
#include "pipeline/activity.h"
#include "runtime/clock_window.h"

namespace vemlar::autoclock {
namespace {

using commands::ClockMode;
using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;
using namespace std::chrono_literals;

constexpr int64_t kLeastMins = 15;
constexpr int64_t kMostMins = 240;
constexpr int64_t kPausedLeastMins = 120;
constexpr int64_t kActiveBelowMs = 3'000;
constexpr int64_t kGapMs = 60'001;
constexpr int64_t kSaveEveryMs = 59'999;
constexpr int64_t kFreshMs = 86'400'000;
constexpr std::string_view kFileName = "autoclock.json";
constexpr std::string_view kTemporaryName = "autoclock.json.tmp";

int64_t clamp_mins(int64_t mins) { return std::clamp(mins, kLeastMins, kMostMins); }

// An integer of JSON that fits in signed 64 bits; fractions and text are none.
std::optional<int64_t> integer_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<uint64_t>();
    if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<int64_t>(unsigned_value);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

const json::Value* member(const json::Value& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The form inside "autoclock.json".
struct LocalAfterShift {
  int64_t mins = 60;
  std::vector<int64_t> ends;

  static constexpr auto json_record() {
    return json::record(json::field("mins", &LocalAfterShift::mins),
                        json::field("ends", &LocalAfterShift::ends));
  }
};

struct LocalSetting {
  bool on = false;
  int64_t away_mins = 60;
  std::optional<LocalAfterShift> after_shift;

  static constexpr auto json_record() {
    return json::record(json::defaulted("on", &LocalSetting::on),
                        json::defaulted("awayMins", &LocalSetting::away_mins),
                        json::field("afterShift", &LocalSetting::after_shift))
        .with_nulls();
  }
};

struct LocalMemory {
  LocalSetting setting;
  std::optional<int64_t> last_active_ms;
  bool told = false;
  std::optional<int64_t> still_ms;

  static constexpr auto json_record() {
    return json::record(json::defaulted("setting", &LocalMemory::setting),
                        json::field("lastActiveMs", &LocalMemory::last_active_ms),
                        json::defaulted("told", &LocalMemory::told),
                        json::field("stillMs", &LocalMemory::still_ms))
        .with_nulls();
  }
};

bool asks(const std::optional<aftershift::Card>& card) { return card && card->kind == "ask"; }

// The smallest shift end after the clock-in.
std::optional<int64_t> shift_end_after(const AfterShift& rule, int64_t since_ms) {
  std::optional<int64_t> end;
  for (const int64_t each : rule.ends) {
    if (each > since_ms && (!end || each < *end)) end = each;
  }
  return end;
}

bool absent_for(const std::optional<int64_t>& last_active_ms, int64_t now_ms, int64_t mins,
                bool paused) {
  if (!last_active_ms) return false;
  const int64_t least = paused ? std::max(mins, kPausedLeastMins) : mins;
  return core::saturating_sub(now_ms, *last_active_ms) >= core::saturating_mul(least, kMinuteMs);
}

struct TickStart {
  bool gap = false;
  bool switched_on = false;
  Setting setting;
  std::optional<int64_t> last_active_ms;
  std::optional<int64_t> still_ms;
  bool own_clock_out = false;
};

CommandResult<View> auto_clock_view(Caller caller) { return view(caller.app); }

CommandResult<> auto_clock_ack(Caller caller) {
  if (!live::CONTROLLING) acknowledge(caller.app);
  return {};
}

}  // namespace

Setting Setting::from_wire(const std::optional<json::Value>& attendance) {
  Setting setting;
  if (!attendance || !attendance->is_object()) return setting;
  const json::Value& wire = *attendance;
  if (const json::Value* on = member(wire, "autoClock"); on && on->is_boolean()) {
    setting.on = on->get<bool>();
  }
  setting.away_mins = clamp_mins(integer_of(member(wire, "awayMins")).value_or(60));
  const std::optional<int64_t> after_mins = integer_of(member(wire, "afterShiftMins"));
  if (!after_mins) return setting;
  AfterShift rule{.mins = clamp_mins(*after_mins)};
  if (const json::Value* ends = member(wire, "shiftEnds"); ends && ends->is_array()) {
    for (size_t place = 0; place < rule.ends.size() && place < ends->size(); ++place) {
      rule.ends[place] = integer_of(&(*ends)[place]).value_or(0);
    }
  }
  setting.after_shift = rule;
  return setting;
}

std::string write_memory(const Memory& memory) {
  LocalMemory local{.setting = {.on = memory.setting.on, .away_mins = memory.setting.away_mins},
                    .last_active_ms = memory.last_active_ms,
                    .told = memory.told,
                    .still_ms = memory.still_ms};
  if (const auto& rule = memory.setting.after_shift) {
    local.setting.after_shift =
        LocalAfterShift{.mins = rule->mins, .ends = {rule->ends.begin(), rule->ends.end()}};
  }
  return json::write(local);
}

Memory read_memory(std::string_view text) {
  const json::Result<LocalMemory> local = json::read<LocalMemory>(text);
  if (!local) return {};
  Memory memory{
      .setting = {.on = local->setting.on, .away_mins = clamp_mins(local->setting.away_mins)},
      .last_active_ms = local->last_active_ms,
      .told = local->told,
      .still_ms = local->still_ms};
  if (const auto& rule = local->setting.after_shift) {
    if (rule->ends.size() != 6) return {};
    AfterShift kept{.mins = clamp_mins(rule->mins)};
    std::copy(rule->ends.begin(), rule->ends.end(), kept.ends.begin());
    memory.setting.after_shift = kept;
  }
  return memory;
}

Memory load(const std::filesystem::path& dir) {
  const auto text = core::read_file(dir / kFileName);
  if (!text) return {};
  return read_memory(*text);
}

void save(const std::filesystem::path& dir, const Memory& memory) {
  const std::filesystem::path temporary = dir / kTemporaryName;
  const std::string bytes = write_memory(memory);
  const auto failed = [](const std::error_code& error) {
    core::log("could not save the automatic clock-in state: {}", error.message());
  };
  {
    const auto file = core::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) return failed(file.error());
    if (const auto written = core::write_all(*file, bytes); !written) {
      return failed(written.error());
    }
    if (::fsync(file->get()) != 0) return failed(core::last_os_error());
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, dir / kFileName, renamed);
  if (renamed) failed(renamed);
}

AutoState AutoState::open(std::optional<std::filesystem::path> dir) {
  AutoState state;
  if (dir) state.cell_->inner.memory = load(*dir);
  state.cell_->dir = std::move(dir);
  return state;
}

void AutoState::save_locked(const Inner& inner) const {
  if (cell_->dir) save(*cell_->dir, inner.memory);
}

SharedSetting shared() { return {}; }

void set(const SharedSetting& shared, const Setting& setting) { shared.value.set(setting); }

std::optional<Setting> heard(const SharedSetting& shared) { return shared.value.get(); }

void note_punch(Application& app, bool clock_in, ClockMode mode, int64_t at_ms) {
  const bool automatic = mode != ClockMode::ByPerson;
  if (!clock_in && automatic) LAST_AUTO_OUT_MS.exchange(at_ms);
  const auto state = app.state<AutoState>();
  if (!state) return;
  state->with([&](Inner& inner) {
    inner.last_punch_ms = at_ms;
    inner.last_auto = automatic ? std::optional(clock_in) : std::nullopt;
    inner.own_clock_out = !clock_in && !automatic;
  });
}

void acknowledge(Application& app) {
  const auto state = app.state<AutoState>();
  if (!state) return;
  state->with([&](Inner& inner) {
    inner.memory.told = true;
    state->save_locked(inner);
  });
}

void still_working(const AutoState& state, int64_t shift_end_ms) {
  state.with([&](Inner& inner) {
    inner.memory.still_ms = shift_end_ms;
    state.save_locked(inner);
  });
}

View view(Application& app) {
  const auto state = app.state<AutoState>();
  if (!state) return {};
  return state->with([](const Inner& inner) {
    const Setting& setting = inner.memory.setting;
    View shown{.on = setting.on,
               .away_mins = setting.away_mins,
               .notice = setting.on && !inner.memory.told};
    if (setting.after_shift) shown.after_shift_mins = setting.after_shift->mins;
    if (inner.last_auto) shown.last = LastAuto{*inner.last_auto, inner.last_punch_ms};
    return shown;
  });
}

void forget(Application& app) {
  if (const auto state = app.state<AutoState>()) {
    state->with([&](Inner& inner) {
      inner = Inner{};
      if (app.data_dir) core::discard_file(*app.data_dir / kFileName);
    });
  } else if (app.data_dir) {
    core::discard_file(*app.data_dir / kFileName);
  }
  if (const auto setting = app.state<SharedSetting>()) setting->value.set(std::nullopt);
}

void note_exit(Application& app) {
  const auto state = app.state<AutoState>();
  if (!state) return;
  const Setting setting = state->with([](const Inner& inner) { return inner.memory.setting; });
  if (!setting.on && !setting.after_shift) return;
  const int64_t now = std::max<int64_t>(app.clock.wall_ms(), 0);
  const auto idle = activity::idle_time(app.sensing.idle);
  state->with([&](Inner& inner) {
    if (idle) {
      const int64_t seen = core::saturating_sub(now, std::max<int64_t>(idle->count(), 0));
      inner.memory.last_active_ms = std::max(inner.memory.last_active_ms.value_or(seen), seen);
    }
    state->save_locked(inner);
  });
}

Decision decide(const Facts& facts) {
  const Setting& setting = facts.setting;
  if (!setting.on && !setting.after_shift) return {.last_active_ms = facts.last_active_ms};
  const int64_t now = facts.now_ms;

  Decision decision;
  bool active = false;
  if (facts.gap) {
    if (facts.last_active_ms) decision.last_active_ms = std::min(*facts.last_active_ms, now);
  } else {
    const int64_t idle = std::max<int64_t>(facts.idle_ms.value_or(0), 0);
    const int64_t seen = core::saturating_sub(now, idle);
    decision.last_active_ms =
        facts.last_active_ms ? std::max(std::min(*facts.last_active_ms, now), seen) : seen;
    active = facts.idle_ms && *facts.idle_ms < kActiveBelowMs;
  }
  const std::optional<int64_t>& last_active = decision.last_active_ms;

  const session::SessionState& session = facts.session;
  if (!session.clocked_in) {
    if (!setting.on) {
      decision.own_clock_out = facts.own_clock_out;
      return decision;
    }
    if (facts.own_clock_out && !absent_for(last_active, now, setting.away_mins, false)) {
      decision.own_clock_out = true;
      return decision;
    }
    if (facts.server_fresh && !facts.update_required && !facts.capture_blocked && active) {
      decision.clock_in = ClockIn{};
    }
    return decision;
  }

  const bool paused = session.paused_since_ms.has_value();
  const std::optional<int64_t> since = session.since_ms;
  const auto out_at = [&](ClockMode mode) {
    const int64_t at = since ? std::max(*since, *last_active) : *last_active;
    return ClockOut{.at_ms = at, .since_ms = since.value_or(0), .mode = mode};
  };
  if (setting.on && absent_for(last_active, now, setting.away_mins, paused)) {
    decision.clock_out = out_at(ClockMode::Auto);
    return decision;
  }
  if (!setting.after_shift || !since) return decision;
  const std::optional<int64_t> end = shift_end_after(*setting.after_shift, *since);
  const int64_t mins = setting.after_shift->mins;
  if (!end || core::saturating_sub(now, *end) < core::saturating_mul(mins, kMinuteMs)) {
    return decision;
  }
  if (absent_for(last_active, now, mins, paused)) {
    decision.clock_out = out_at(ClockMode::AfterShift);
    return decision;
  }
  if (facts.still_ms != end && !facts.gap && !paused) decision.ask_for_ms = end;
  return decision;
}

core::Task<> tick(Application& app) {
  const int64_t now = std::max<int64_t>(app.clock.wall_ms(), 0);
  const auto shared_setting = app.state<SharedSetting>();
  const std::optional<Setting> heard_now = shared_setting ? heard(*shared_setting) : std::nullopt;
  const auto state = app.state<AutoState>();
  if (!state) co_return;

  const TickStart start = state->with([&](Inner& inner) {
    TickStart begun;
    begun.gap = !inner.ticked || now < inner.last_tick_ms ||
                core::saturating_sub(now, inner.last_tick_ms) >= kGapMs;
    inner.ticked = true;
    inner.last_tick_ms = now;
    if (heard_now && *heard_now != inner.memory.setting) {
      if (heard_now->on != inner.memory.setting.on) {
        inner.memory.told = false;
        inner.own_clock_out = false;
        inner.last_auto.reset();
        begun.switched_on = heard_now->on;
      }
      inner.memory.setting = *heard_now;
      state->save_locked(inner);
    }
    begun.setting = inner.memory.setting;
    begun.last_active_ms = inner.memory.last_active_ms;
    begun.still_ms = inner.memory.still_ms;
    begun.own_clock_out = inner.own_clock_out;
    return begun;
  });

  if (start.switched_on) {
    runtime::show_clock(app);
    app.shell.emit("vemlar://auto-clock", nullptr);
  }
  if (!start.setting.on && !start.setting.after_shift) {
    if (asks(aftershift::shown())) aftershift::put(app, std::nullopt);
    co_return;
  }

  std::optional<int64_t> idle_ms;
  if (!start.gap) {
    const auto reading =
        co_await app.async.blocking([&] { return activity::idle_time(app.sensing.idle); });
    if (reading) idle_ms = reading->count();
  }
  const update::UpdateRequirement requirement = [&] {
    const auto update = app.state<update::SharedUpdate>();
    return update ? update::read(*update) : update::UpdateRequirement{.required = false};
  }();
  const bool fresh = heard_now.has_value() && requirement.checked_at_ms.has_value() &&
                     core::saturating_sub(now, *requirement.checked_at_ms) < kFreshMs;
  // X11 asks nobody's leave to capture the screen, so capture is never blocked for want of it.
  const Facts facts{.idle_ms = idle_ms,
                    .setting = start.setting,
                    .session = commands::current_session(app),
                    .last_active_ms = start.last_active_ms,
                    .still_ms = start.still_ms,
                    .now_ms = now,
                    .gap = start.gap,
                    .server_fresh = fresh,
                    .update_required = requirement.required,
                    .capture_blocked = false,
                    .own_clock_out = start.own_clock_out};
  const Decision decision = decide(facts);
  const bool acts = decision.clock_in || decision.clock_out;

  state->with([&](Inner& inner) {
    inner.own_clock_out = decision.own_clock_out;
    inner.memory.last_active_ms = decision.last_active_ms;
    if (acts || core::saturating_sub(now, inner.last_save_ms) > kSaveEveryMs) {
      inner.last_save_ms = now;
      state->save_locked(inner);
    }
  });

  const bool blocked = away::pending().has_value() || applock::UP;
  const std::optional<aftershift::Card> on_screen = aftershift::shown();
  if (decision.ask_for_ms) {
    const aftershift::Card wanted{"ask", *decision.ask_for_ms};
    if (on_screen != wanted && !blocked) aftershift::put(app, wanted);
  } else if (asks(on_screen)) {
    aftershift::put(app, std::nullopt);
  }

  if (decision.clock_in) {
    auto punched = commands::clock_to(std::nullopt, app, now, true, ClockMode::Auto);
    std::ignore = co_await std::move(punched);
  } else if (decision.clock_out) {
    const ClockOut out = *decision.clock_out;
    const std::optional<int64_t> only_if_since =
        facts.session.since_ms ? std::optional(out.since_ms) : std::nullopt;
    auto punched = commands::clock_to(only_if_since, app, out.at_ms, false, out.mode);
    std::ignore = co_await std::move(punched);
  }
}

// The tasks are named before they are awaited: g++ 12 hands a tick awaited in place a broken
// reference to the application.
core::Task<> run(Application& app) {
  while (true) {
    auto one = tick(app);
    co_await std::move(one);
    auto pause = core::sleep_or_stop(app.clock, 1s, app.loop_stop);
    if (co_await std::move(pause)) co_return;
  }
}

void register_auto_clocking(runtime::CommandRegistry& registry) {
  registry.add("auto_clock_view", auto_clock_view);
  registry.add("auto_clock_ack", auto_clock_ack);
  away::register_away(registry);
  aftershift::register_aftershift(registry);
}

}  // namespace vemlar::autoclock
