#include "commands/clocking.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "commands/aftershift.h"
#include "commands/autoclock.h"
#include "commands/dialogs.h"
#include "commands/joins.h"
#include "commands/views.h"
#include "core/log.h"
#include "core/saturating.h"
#include "model/consent.h"
#include "model/live.h"
#include "queue/actor.h"

namespace vemlar::commands {
namespace {

using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;
using session::SessionState;

constexpr int64_t kNoticeFreshMs = 15 * 60 * 1000;
// A punch waits for room in the queue for as long as the queue's thread runs; this only keeps the
// alarm's arithmetic in range.
constexpr core::Millis kPunchPatience = std::chrono::hours(24 * 365);

// Every change of the session and its save, whoever makes it.
std::mutex ONE_AT_A_TIME;

std::string_view payload_of(ClockMode mode) {
  switch (mode) {
    case ClockMode::ByPerson:
      return "{}";
    case ClockMode::Auto:
      return R"({"auto":true})";
    case ClockMode::AfterShift:
      return R"({"auto":true,"afterShift":true})";
  }
  return "{}";
}

std::string_view cause_of(ClockMode mode) {
  return mode == ClockMode::ByPerson ? "manual" : "auto";
}

bool on_break(const SessionState& state) {
  return state.clocked_in && state.paused_since_ms.has_value();
}

void tell_windows(Application& app, const SessionState& state, ClockMode mode) {
  // The clock adds the time worked when it hears of the change; a change made while it is not
  // shown must not leave the former state in the tooltip.
  set_tray_state(app, state.clocked_in ? "clocked in" : "clocked out");
  const SessionChanged changed{SessionView::of(state), std::string(cause_of(mode))};
  app.shell.emit("vemlar://session", json::to_value(changed));
}

// The computer's own time: the queue's wire form carries the clock's error beside it.
int64_t now_ms(const Application& app) { return app.clock.wall_ms(); }

core::Task<SessionState> applied(Application& app, const std::function<void(SessionState&)>& change,
                                 bool& changed) {
  const Applied result = co_await app.async.blocking([&] { return apply(app, change); });
  changed = result.changed;
  co_return result.state;
}

core::Task<CommandResult<SessionView>> punch(Caller caller, bool clock_in) {
  Application& app = caller.app;
  const SessionState state =
      co_await clock_to(std::nullopt, app, now_ms(app), clock_in, ClockMode::ByPerson);
  co_return SessionView::of(state);
}

core::Task<CommandResult<SessionView>> clock_in(Caller caller) {
  co_return co_await punch(caller, true);
}

core::Task<CommandResult<SessionView>> clock_out(Caller caller) {
  co_return co_await punch(caller, false);
}

// No break ever begins; a break comes only from a session saved by an earlier version.
core::Task<CommandResult<SessionView>> pause(Caller caller) {
  co_return SessionView::of(current_session(caller.app));
}

core::Task<CommandResult<SessionView>> resume(Caller caller) {
  if (live::CONTROLLING) co_return SessionView::of(current_session(caller.app));
  const SessionState state = co_await end_left_break(caller.app, false);
  co_return SessionView::of(state);
}

CommandResult<SessionView> session_state(Caller caller) {
  return SessionView::of(current_session(caller.app));
}

}  // namespace

SessionView SessionView::of(const SessionState& state) {
  return {.clocked_in = state.clocked_in,
          .paused = on_break(state),
          .paused_since_ms = state.paused_since_ms,
          .since_ms = state.since_ms};
}

SessionState current_session(Application& app) {
  const auto session = app.state<session::SharedSession>();
  return session ? session::read_session(*session) : SessionState{};
}

Applied apply(Application& app, const std::function<void(SessionState&)>& change) {
  const auto session = app.state<session::SharedSession>();
  if (!session) return {};
  std::lock_guard one_at_a_time(ONE_AT_A_TIME);
  const SessionState before = session::read_session(*session);
  const SessionState after = session->update([&](SessionState& state) {
    change(state);
    return state;
  });
  if (app.data_dir) session::persist::save(*app.data_dir, after);
  return {after, before.clocked_in != after.clocked_in};
}

core::Task<> enqueue_attendance(Application& app, queue::ItemKind kind, ClockMode mode,
                                int64_t at_ms) {
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  if (!queue) co_return;
  auto queued =
      (*queue)->enqueue_waiting(kind, std::string(payload_of(mode)), at_ms, kPunchPatience);
  const auto id = co_await std::move(queued);
  if (!id) {
    core::log("attendance event {} was not recorded: {}", queue::text(kind),
              queue::actor::text(id.error()));
  }
}

bool notice_comes_first(const std::optional<std::string>& unread, int64_t last_answer_ms,
                        int64_t now_ms) {
  return unread.has_value() && last_answer_ms > 0 &&
         core::saturating_sub(now_ms, last_answer_ms) <= kNoticeFreshMs;
}

core::Task<SessionState> clock_to(std::optional<int64_t> only_if_since, Application& app,
                                  int64_t at_ms, bool clock_in, ClockMode mode) {
  if (live::CONTROLLING) co_return current_session(app);

  if (clock_in) {
    const auto gate = app.state<pipeline::SharedGate>();
    const std::optional<std::string> unread =
        gate ? pipeline::read_gate(*gate).notice_unread : std::nullopt;
    const int64_t last_answer_ms = pipeline::LAST_ANSWER_MS;
    if (notice_comes_first(unread, last_answer_ms, app.clock.wall_ms())) {
      auto opened = open_dialog(app, "notice");
      std::ignore = co_await std::move(opened);
      co_return current_session(app);
    }
  }

  const std::function<void(SessionState&)> change = [&](SessionState& state) {
    if (clock_in) {
      if (!state.clocked_in)
        state = {.since_ms = at_ms, .paused_since_ms = state.paused_since_ms, .clocked_in = true};
    } else if (!only_if_since || (state.clocked_in && state.since_ms == only_if_since)) {
      state = {};
    }
  };
  bool changed = false;
  const SessionState state = co_await applied(app, change, changed);

  if (changed) {
    using enum queue::ItemKind;
    co_await enqueue_attendance(app, clock_in ? SessionClockIn : SessionClockOut, mode, at_ms);
    autoclock::note_punch(app, clock_in, mode, at_ms);
    tell_windows(app, state, mode);
    if (mode == ClockMode::AfterShift) aftershift::put(app, aftershift::Card{"told", at_ms});
    if (mode == ClockMode::Auto) {
      app.notifier.show(
          clock_in ? "Clocked in" : "Clocked out",
          auto_line(clock_in ? "Started automatically" : "Last used, so ended automatically",
                    at_ms));
    }
  }
  co_await sync_proxy(app);
  co_return state;
}

core::Task<SessionState> end_left_break(Application& app, bool tell) {
  const bool was_on_break = on_break(current_session(app));
  const std::function<void(SessionState&)> change = [](SessionState& state) {
    state.paused_since_ms.reset();
  };
  bool changed = false;
  const SessionState state = co_await applied(app, change, changed);
  if (was_on_break && !on_break(state)) {
    co_await enqueue_attendance(app, queue::ItemKind::SessionResumed, ClockMode::ByPerson,
                                now_ms(app));
    if (tell) tell_windows(app, state, ClockMode::ByPerson);
  }
  co_await sync_proxy(app);
  co_return state;
}

void register_clocking(runtime::CommandRegistry& registry) {
  registry.add("clock_in", clock_in);
  registry.add("clock_out", clock_out);
  registry.add("pause", pause);
  registry.add("resume", resume);
  registry.add("session_state", session_state);
}

}  // namespace vemlar::commands

namespace vemlar::breaks {
namespace {

core::Task<> end_it(runtime::Application& app) {
  std::ignore = co_await commands::end_left_break(app, true);
}

}  // namespace

void end_left_open(runtime::Application& app) {
  const auto session = app.state<session::SharedSession>();
  if (!session) return;
  const session::SessionState state = session::read_session(*session);
  if (!state.clocked_in || !state.paused_since_ms) return;
  app.async.spawn(end_it(app));
}

}  // namespace vemlar::breaks
