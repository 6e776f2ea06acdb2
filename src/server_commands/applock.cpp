#include "server_commands/applock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/core.h>

#include "commands/clocking.h"
#include "commands/joins.h"
#include "core/notification.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "model/live.h"
#include "runtime/focus.h"
#include "upload/credential.h"

namespace vemlar::applock {
namespace {

using namespace std::chrono_literals;
using runtime::Application;
using upload::LockEvent;

constexpr auto kKeeperEvery = 1500ms;
constexpr int64_t kSendRetryMs = 30'000;

std::mutex state_mutex;
State current;

// Whoever sends lock events holds it, so that none goes out twice at once.
class Permit {
 public:
  bool try_take() {
    const std::lock_guard lock(mutex_);
    return !std::exchange(taken_, true);
  }

  core::Task<> take() {
    for (;;) {
      core::Waiter waiter(released_);
      if (try_take()) co_return;
      std::ignore = co_await waiter.wait();
    }
  }

  bool taken() {
    const std::lock_guard lock(mutex_);
    return taken_;
  }

  void give_back() {
    {
      const std::lock_guard lock(mutex_);
      taken_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  bool taken_ = false;
  core::Notification released_;
};

Permit& send_permit() {
  static Permit permit;
  return permit;
}

int64_t saturated(double value) {
  constexpr double kHigh = 9'223'372'036'854'775'807.0;  // Rounds to 2^63.
  if (value >= kHigh) return std::numeric_limits<int64_t>::max();
  if (value <= -kHigh) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(value));
}

std::optional<int64_t> at_of(const json::Value& value) {
  if (value.is_number_unsigned()) {
    const auto whole = value.get<uint64_t>();
    return static_cast<int64_t>(
        std::min<uint64_t>(whole, std::numeric_limits<int64_t>::max()));
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return saturated(value.get<double>());
  return std::nullopt;
}

// Under the lock: everything hide() does.
void take_down_locked(Application& app, State& state) {
  destroy(app);
  state.shown.reset();
  state.last_change_steady_ms = app.clock.steady_ms();
  take_down(state.queued);
  UP = false;
}

bool is_six_digits(std::string_view code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

core::Task<> send_queued(Application& app) {
  if (!send_permit().try_take()) co_return;
  const core::ScopeExit release([] { send_permit().give_back(); });
  std::optional<upload::DeviceClient> sender = co_await app.async.blocking([&] { return client(app); });
  if (!sender) co_return;
  // What is not accepted waits for the keeper's next try.
  std::ignore = co_await flush(*sender);
}

platform::Size logical(const platform::Monitor& monitor) {
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1;
  return {monitor.bounds.size.width / scale, monitor.bounds.size.height / scale};
}

}  // namespace

std::optional<Open> Open::from_wire(const std::optional<json::Value>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto at = value->find("atMs");
  if (at == value->end()) return std::nullopt;
  const std::optional<int64_t> at_ms = at_of(*at);
  if (!at_ms) return std::nullopt;

  Open open{.at_ms = *at_ms};
  if (const auto by = value->find("by"); by != value->end() && !by->is_null()) {
    if (!by->is_string()) return std::nullopt;
    // Trimmed again after the cut, which may end on a blank inside the name.
    const std::string_view name =
        core::trim(core::first_scalars(core::trim(by->get_ref<const std::string&>()), kMaxBy));
    if (!name.empty()) open.by = std::string(name);
  }
  return open;
}

State state() {
  const std::lock_guard lock(state_mutex);
  return current;
}

std::string window_label(uint32_t generation, size_t monitor) {
  return fmt::format("{}{}-{}", kWindowPrefix, generation, monitor);
}

std::string window_page(const Open& open) {
  std::string page = fmt::format("index.html?view=app-lock&by={}&at={}",
                                 live::query_value(open.by.value_or("")), open.at_ms);
  if (open.mins) page += fmt::format("&mins={}", *open.mins);
  return page;
}

void server_says(std::optional<Open> instruction, bool lock_mode_app,
                 std::optional<uint32_t> lock_mins, int64_t heard_steady_ms) {
  if (instruction) instruction->mins = instruction->by ? std::nullopt : lock_mins;
  const std::lock_guard lock(state_mutex);
  current.server = ServerWord{std::move(instruction), lock_mode_app, heard_steady_ms};
}

bool show_telling(Application& app, const Open& open, std::optional<LockEvent> event) {
  const std::lock_guard lock(state_mutex);
  if (current.shown) return true;
  ++current.generation;
  if (!build(app, open, current.generation)) return false;
  current.shown = open;
  current.last_change_steady_ms = app.clock.steady_ms();
  if (event) {
    current.queued.push_back(std::move(*event));
    current.last_send_try_steady_ms.reset();  // So that the keeper's next step sends it.
  }
  UP = true;
  return true;
}

void hide(Application& app) {
  const std::lock_guard lock(state_mutex);
  take_down_locked(app, current);
}

void clocked_out(Application& app) {
  const std::lock_guard lock(state_mutex);
  take_down_locked(app, current);
  current.queued.push_back({LockEvent::Kind::ClockedOut});
  current.last_send_try_steady_ms.reset();
}

void forget(Application& app) {
  const std::lock_guard lock(state_mutex);
  take_down_locked(app, current);
  current.queued.clear();
  current.server.reset();
}

void take_down(std::deque<LockEvent>& queued) {
  std::erase_if(queued, [](const LockEvent& event) { return event.kind == LockEvent::Kind::Locked; });
}

core::Task<> run(Application& app) {
  do {
    if (UP) {
      // Up, the step waits on the windows.
      co_await app.async.blocking([&] { tick(app); });
    } else {
      tick(app);
    }
  } while (!co_await core::sleep_or_stop(app.clock, kKeeperEvery, app.loop_stop));
}

void tick(Application& app) {
  bool send_due = false;
  bool lift = false;
  {
    const std::lock_guard lock(state_mutex);
    const int64_t now_ms = app.clock.steady_ms();
    if (!current.queued.empty() || !current.server) {
      if (!current.queued.empty() && (!current.last_send_try_steady_ms ||
                                      now_ms - *current.last_send_try_steady_ms >= kSendRetryMs)) {
        current.last_send_try_steady_ms = now_ms;
        send_due = true;
      }
    } else {
      // Only an answer heard after the lock last changed may lift it.
      lift = !current.server->instruction && current.shown &&
             (!current.last_change_steady_ms ||
              *current.last_change_steady_ms < current.server->heard_steady_ms);
    }
  }
  if (lift) hide(app);
  if (UP) keep(app);
  if (send_due) app.async.spawn(send_queued(app));
}

void keep(Application& app) {
  platform::Shell& shell = app.shell;
  const std::vector<platform::Monitor> monitors = shell.monitors();
  if (monitors.empty()) return;
  std::optional<Open> shown;
  uint32_t generation = 0;
  {
    const std::lock_guard lock(state_mutex);
    shown = current.shown;
    generation = current.generation;
  }
  if (!shown) return;

  const std::vector<std::string> open = shell.windows_with_prefix(kWindowPrefix);
  std::vector<std::string> labels;
  for (size_t i = 0; i < monitors.size(); ++i) labels.push_back(window_label(generation, i));
  const bool matches =
      open.size() == monitors.size() && std::all_of(labels.begin(), labels.end(), [&](const auto& l) {
        return std::find(open.begin(), open.end(), l) != open.end();
      });
  if (matches) {
    for (size_t i = 0; i < monitors.size(); ++i) cover(shell, labels[i], monitors[i]);
    const bool focused = std::any_of(labels.begin(), labels.end(),
                                     [&](const std::string& label) { return shell.is_focused(label); });
    if (!focused) focus::to_front(shell, labels.front());
    return;
  }

  const std::lock_guard lock(state_mutex);
  // A lock that changed meanwhile has windows of its own.
  if (current.shown != shown) return;
  destroy(app);
  ++current.generation;
  std::ignore = build(app, *current.shown, current.generation);
}

bool build(Application& app, const Open& open, uint32_t generation) {
  platform::Shell& shell = app.shell;
  const std::vector<platform::Monitor> monitors = shell.monitors();
  bool built = false;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const platform::WindowSpec spec = {.label = window_label(generation, i),
                                       .page = window_page(open),
                                       .title = std::string(kTitle),
                                       .size = logical(monitors[i]),
                                       .visible = false,
                                       .focused = i == 0,
                                       .resizable = false,
                                       .maximizable = false,
                                       .decorated = false,
                                       .always_on_top = true,
                                       .remembered = false,
                                       .sticky = true,
                                       .minimisable = false,
                                       .closable = false,
                                       .fills_monitor = true};
    if (!shell.create_window(spec)) continue;
    built = true;
    cover(shell, spec.label, monitors[i]);
    if (i == 0) focus::to_front(shell, spec.label);
  }
  return built;
}

void cover(platform::Shell& shell, std::string_view label, const platform::Monitor& monitor) {
  const std::optional<platform::WindowGeometry> now = shell.geometry(label);
  if (!now || now->outer_position != monitor.bounds.position) {
    shell.set_position(label, monitor.bounds.position);
  }
  if (!now || now->inner_size != monitor.bounds.size) shell.set_size(label, logical(monitor));
  if (shell.is_minimised(label)) shell.unminimise(label);
  if (!shell.is_visible(label)) shell.show(label);
  shell.set_always_on_top(label, true);
}

void destroy(Application& app) {
  for (const std::string& label : app.shell.windows_with_prefix(kWindowPrefix)) {
    app.shell.destroy(label);
  }
}

std::optional<upload::DeviceClient> client(Application& app) {
  const auto stored = upload::load_device_credential(app.keychain);
  if (!stored || !*stored) return std::nullopt;
  auto made = upload::DeviceClient::create(app.async, runtime::api_base_url(), **stored);
  if (!made) return std::nullopt;
  return std::move(*made);
}

bool sending() { return send_permit().taken(); }

core::Task<upload::Result<void>> flush(upload::DeviceClient& client) {
  const core::Clock& clock = client.runtime().clock();
  for (;;) {
    std::optional<LockEvent> first;
    {
      const std::lock_guard lock(state_mutex);
      if (current.queued.empty()) co_return upload::Result<void>();
      first = current.queued.front();
    }
    const upload::Result<bool> sent = co_await client.lock_event(*first);
    if (!sent) co_return core::fail(sent.error());
    const std::lock_guard lock(state_mutex);
    if (!current.queued.empty() && current.queued.front() == *first) current.queued.pop_front();
    current.last_change_steady_ms = clock.steady_ms();
  }
}

std::string_view text(CodeAnswer answer) {
  switch (answer) {
    case CodeAnswer::Unlocked:
      return "unlocked";
    case CodeAnswer::Wrong:
      return "wrong";
    case CodeAnswer::Unreachable:
      return "unreachable";
  }
  return "unreachable";
}

core::Task<runtime::CommandResult<CodeAnswer>> try_code(Application& app, std::string window,
                                                        std::string code) {
  if (!window.starts_with(kWindowPrefix)) {
    co_return core::fail(std::string(commands::kNotFromLockScreen));
  }
  const std::string trimmed(core::trim(code));
  if (!is_six_digits(trimmed)) co_return CodeAnswer::Wrong;
  if (!UP) co_return CodeAnswer::Unlocked;

  std::optional<upload::DeviceClient> sender = co_await app.async.blocking([&] { return client(app); });
  if (!sender) co_return CodeAnswer::Unreachable;
  co_await send_permit().take();
  const core::ScopeExit release([] { send_permit().give_back(); });
  // The server judges the code after what happened before it.
  const upload::Result<void> flushed = co_await flush(*sender);
  if (!flushed) co_return CodeAnswer::Unreachable;
  const LockEvent event{LockEvent::Kind::Code, trimmed};
  const upload::Result<bool> unlocked = co_await sender->lock_event(event);
  if (!unlocked) co_return CodeAnswer::Unreachable;
  if (!*unlocked) co_return CodeAnswer::Wrong;
  hide(app);
  co_return CodeAnswer::Unlocked;
}

void register_commands(runtime::CommandRegistry& registry) {
  registry.add("lock_clock_out", commands::lock_clock_out);
  registry.add("lock_unlock_code", commands::lock_unlock_code);
}

}  // namespace vemlar::applock

namespace vemlar::commands {

core::Task<runtime::CommandResult<>> lock_clock_out(runtime::Caller caller) {
  if (!caller.window.starts_with(applock::kWindowPrefix)) {
    co_return core::fail(std::string(kNotFromLockScreen));
  }
  runtime::Application& app = caller.app;
  const int64_t now_ms = std::max<int64_t>(app.clock.wall_ms(), 0);
  const session::SessionState after =
      co_await clock_to(std::nullopt, app, now_ms, false, ClockMode::ByPerson);
  // Only a remote controller keeps a session from ending.
  if (after.clocked_in) co_return core::fail(std::string(kControlled));
  applock::clocked_out(app);
  co_return runtime::CommandResult<>();
}

core::Task<runtime::CommandResult<std::string>> lock_unlock_code(runtime::Caller caller,
                                                                 UnlockCodeArguments arguments) {
  runtime::Application& app = caller.app;
  const runtime::CommandResult<applock::CodeAnswer> answer =
      co_await applock::try_code(app, std::move(caller.window), std::move(arguments.code));
  if (!answer) co_return core::fail(answer.error());
  co_return std::string(applock::text(*answer));
}

}  // namespace vemlar::commands
