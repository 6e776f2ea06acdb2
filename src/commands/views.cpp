#include "commands/views.h"

#include <array>
#include <thread>
#include <tuple>

#include "consent/unattended.h"
#include "core/files.h"
#include "core/identity.h"
#include "core/text.h"
#include "lifecycle/diagnostics_setup.h"
#include "live/ask.h"
#include "model/clockzone.h"
#include "model/consent.h"
#include "model/greeting.h"
#include "model/live.h"
#include "model/update.h"
#include "pipeline/browser.h"
#include "platform/screen_permission.h"
#include "runtime/autostart.h"
#include "runtime/clock_window.h"
#include "runtime/tray_panel.h"
#include "upload/credential.h"

namespace vemlar::commands {
namespace {

using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;

constexpr size_t kShortestLink = 8;
constexpr size_t kLongestLink = 2048;
constexpr std::string_view kUnusableLink = "That download link is not usable. Ask your IT team.";
constexpr std::string_view kNoBrowser =
    "Could not open your browser. Copy the link from your IT team.";

template <typename T>
CommandResult<T> ok(T value) {
  return CommandResult<T>(tl::in_place, std::move(value));
}

// The white space of Unicode and the C0 and C1 controls.
bool unwanted_in_link(char32_t c) {
  return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

update::UpdateRequirement requirement(Application& app) {
  const auto shared = app.state<update::SharedUpdate>();
  return shared ? update::read(*shared) : update::UpdateRequirement{};
}

std::optional<std::string> hello(const greeting::SharedGreeting& greeting) {
  const auto name = greeting::read(greeting);
  if (!name) return std::nullopt;
  return "Hello, " + *name;
}

// Each version is announced once, across restarts too: the windows ask every minute.
void announce_once(Application& app, const update::UpdateRequirement& update) {
  if (!app.data_dir || !update.available || !update.latest) return;
  const std::filesystem::path told = *app.data_dir / "update.told";
  if (core::trim(core::read_file(told).value_or("")) == *update.latest) return;
  if (!core::write_file_atomically(told, *update.latest)) return;
  app.notifier.show("Update ready",
                    fmt::format("Vemlar {}. Click the Vemlar icon to get it.", *update.latest));
}

struct UrlArgument {
  std::string url;
  static constexpr auto json_record() {
    return json::record(json::field("url", &UrlArgument::url));
  }
};

struct StateArgument {
  std::string state;
  static constexpr auto json_record() {
    return json::record(json::field("state", &StateArgument::state));
  }
};

struct KindArgument {
  std::string kind;
  static constexpr auto json_record() {
    return json::record(json::field("kind", &KindArgument::kind));
  }
};

struct HeightArgument {
  double height = 0;
  static constexpr auto json_record() {
    return json::record(json::field("height", &HeightArgument::height));
  }
};

struct PercentArgument {
  uint32_t percent = 0;
  static constexpr auto json_record() {
    return json::record(json::field("percent", &PercentArgument::percent));
  }
};

struct VisibleArgument {
  bool visible = false;
  static constexpr auto json_record() {
    return json::record(json::field("visible", &VisibleArgument::visible));
  }
};

struct MinutesArgument {
  int32_t mins = 0;
  static constexpr auto json_record() {
    return json::record(json::field("mins", &MinutesArgument::mins));
  }
};

struct EnabledArgument {
  bool enabled = false;
  static constexpr auto json_record() {
    return json::record(json::field("enabled", &EnabledArgument::enabled));
  }
};

struct AllowArgument {
  bool allow = false;
  static constexpr auto json_record() {
    return json::record(json::field("allow", &AllowArgument::allow));
  }
};

CommandResult<update::UpdateRequirement> update_status(Caller caller) {
  const update::UpdateRequirement update = requirement(caller.app);
  announce_once(caller.app, update);
  return update;
}

CommandResult<> open_update(Caller caller) {
  const auto link = requirement(caller.app).download_url;
  if (!link) return core::fail(std::string("There is no download link yet. Ask your IT team."));
  return open_download_url(caller.app, *link);
}

CommandResult<AppInfo> app_info(Caller) {
  return AppInfo{std::string(core::kAgentVersion),
                 std::string(update::text(update::kInstallSource))};
}

CommandResult<TrayView> tray_view(Caller caller) {
  const auto greeting = registered<greeting::SharedGreeting>(caller.app, "tray_view");
  if (!greeting) return core::fail(greeting.error());
  const update::UpdateRequirement update = requirement(caller.app);
  return TrayView{.hello = hello(*greeting),
                  .current = update.current,
                  .available = update.target,
                  .clock_visible = runtime::clock_visible(caller.app),
                  .scale = runtime::clock_scale(caller.app),
                  .scales = {runtime::kClockScales.begin(), runtime::kClockScales.end()}};
}

CommandResult<> set_tray_greeting(Caller caller, StateArgument argument) {
  const auto greeting = registered<greeting::SharedGreeting>(caller.app, "set_tray_greeting");
  if (!greeting) return core::fail(greeting.error());
  set_tray_state(caller.app, argument.state);
  return {};
}

CommandResult<> clock_alert(Caller caller, KindArgument argument) {
  if (argument.kind == "screen") {
    caller.app.notifier.show("Screen permission is off", "Click the Vemlar icon to fix it.");
  } else if (argument.kind == "ceiling") {
    caller.app.notifier.show("Recording stopped", "Over 12 hours. Clock out to finish the day.");
  }
  return {};
}

// The new agent is told nothing of this one: it finds the clean exit noted.
CommandResult<> restart_agent(Caller caller) {
  runtime::note_clean_exit(caller.app);
  caller.app.shell.restart();
  return {};
}

CommandResult<UnattendedView> unattended_view(Caller caller) {
  UnattendedView view{.allowed = unattended::ALLOWED};
  if (const auto gate = caller.app.state<pipeline::SharedGate>()) {
    if (const auto offer = pipeline::read_gate(*gate).control) {
      view.offer = OfferView{offer->organisation, offer->unattended, offer->recording};
    }
  }
  return view;
}

using Permission = std::shared_ptr<platform::ScreenPermission>;

bool screenshots_granted(Application& app) {
  const auto gate = app.state<pipeline::SharedGate>();
  return gate && pipeline::read_gate(*gate).allows(consent::ConsentScope::Screenshots);
}

// The desktop's dialog is put up off the window's thread: the portal may take its time.
void ask_off_thread(Permission permission, bool again) {
  std::thread([permission = std::move(permission), again] {
    if (again) {
      permission->ask_again();
    } else {
      permission->ask();
    }
  }).detach();
}

// X11 asks no permission to capture the screen, so nothing is ever blocked for want of it there;
// GNOME's Wayland desktop asks the person through its screen cast portal.
CommandResult<bool> capture_blocked(Caller caller) {
  const auto gate = registered<pipeline::SharedGate>(caller.app, "capture_blocked");
  if (!gate) return core::fail(gate.error());
  const auto permission = caller.app.state<Permission>();
  if (!permission) return false;
  return pipeline::read_gate(*gate).allows(consent::ConsentScope::Screenshots) &&
         (*permission)->state() != platform::ScreenPermit::Granted;
}

CommandResult<bool> screen_capture_permitted(Caller caller) {
  const auto permission = caller.app.state<Permission>();
  return !permission || (*permission)->state() == platform::ScreenPermit::Granted;
}

// Asks only for someone who lets screenshots be taken, and only once.
CommandResult<bool> request_screen_recording(Caller caller) {
  const auto permission = caller.app.state<Permission>();
  if (!permission) return true;
  if ((*permission)->state() == platform::ScreenPermit::NotAsked &&
      screenshots_granted(caller.app)) {
    ask_off_thread(*permission, false);
  }
  return (*permission)->state() == platform::ScreenPermit::Granted;
}

// The person's "Fix screen permission": the desktop's dialog again, also after a refusal. Without
// a desktop that asks there are no settings panes to open.
CommandResult<> open_screen_recording_settings(Caller caller) {
  if (const auto permission = caller.app.state<Permission>()) ask_off_thread(*permission, true);
  return {};
}

// There are no settings panes to open: nothing needs granting.
CommandResult<> no_settings_pane(Caller) { return {}; }

// Turns the accessibility bus on and tells which browsers now show their pages.
core::Task<CommandResult<std::vector<browser::BrowserAccess>>> request_browser_access(
    Caller caller) {
  const platform::Sensing& sensing = caller.app.sensing;
  co_return co_await caller.app.async.blocking(
      [&] { return browser::request_browser_access(sensing.windows, sensing.browsers); });
}

CommandResult<std::string> enrolment_status(Caller caller) {
  const auto stored = upload::load_device_credential(caller.app.keychain);
  if (stored) return ok(std::string(*stored ? "enrolled" : "none"));
  return ok(std::string(
      stored.error().kind == upload::UploadError::Kind::CorruptCredential ? "corrupt" : "locked"));
}

CommandResult<> tray_fit(Caller caller, HeightArgument argument) {
  tray_panel::tray_fit(caller.app, argument.height);
  return {};
}

CommandResult<> close_tray_panel(Caller caller) {
  tray_panel::hide(caller.app);
  return {};
}

CommandResult<> set_clock_scale(Caller caller, PercentArgument argument) {
  if (!runtime::set_clock_scale(caller.app, argument.percent)) {
    return core::fail(std::string("That is not one of the sizes."));
  }
  return {};
}

CommandResult<> set_clock_visible(Caller caller, VisibleArgument argument) {
  tray_panel::hide(caller.app);
  runtime::set_clock_visible(caller.app, argument.visible);
  return {};
}

CommandResult<std::optional<std::string>> clock_zone(Caller) { return clockzone::shown(); }

CommandResult<> set_clock_offset(Caller, MinutesArgument argument) {
  clockzone::set_offset(argument.mins);
  return {};
}

// No lock is ever told: the agent declares no lock capability.
CommandResult<std::optional<json::Value>> last_lock(Caller) {
  return ok(std::optional<json::Value>());
}

CommandResult<> set_autostart(Caller caller, EnabledArgument argument) {
  return autostart::set(caller.app, argument.enabled).map_error([](autostart::Error error) {
    return std::string(text(error));
  });
}

CommandResult<bool> autostart_enabled(Caller caller) { return autostart::enabled(caller.app); }

CommandResult<> control_answer(Caller caller, AllowArgument argument) {
  if (caller.window.starts_with("control-ask-")) live::answer(argument.allow);
  return {};
}

CommandResult<> control_stop(Caller caller) {
  if (caller.window.starts_with("live-") && live::CONTROLLING) live::STOP = true;
  return {};
}

}  // namespace

std::string auto_line(std::string_view message, int64_t at_ms) {
  const int32_t offset = clockzone::OFFSET_MINS;
  if (offset == clockzone::kUnknownOffset) return std::string(message);
  constexpr int64_t kMinutesADay = 24 * 60;
  const int64_t minutes = at_ms / 60'000 - (at_ms % 60'000 < 0 ? 1 : 0) + offset;
  const int64_t of_day = ((minutes % kMinutesADay) + kMinutesADay) % kMinutesADay;
  const int64_t hour = (of_day / 60) % 12;
  return fmt::format("{} at {:02}:{:02} {}", message, hour == 0 ? 12 : hour, of_day % 60,
                     of_day < 720 ? "AM" : "PM");
}

bool is_usable_link(std::string_view url) {
  if (url.size() < kShortestLink || url.size() > kLongestLink || !url.starts_with("https://")) {
    return false;
  }
  while (!url.empty()) {
    if (unwanted_in_link(core::pop_scalar(url))) return false;
  }
  return true;
}

CommandResult<> open_download_url(Application& app, std::string_view url) {
  if (!is_usable_link(url)) return core::fail(std::string(kUnusableLink));
  if (!app.shell.open_uri(url)) return core::fail(std::string(kNoBrowser));
  return {};
}

void set_tray_state(Application& app, std::string_view state) {
  const auto greeting = app.state<greeting::SharedGreeting>();
  const std::optional<std::string> name = greeting ? hello(*greeting) : std::nullopt;
  app.tray.set_tooltip(tray_tooltip(name.value_or("Vemlar"), state));
}

std::string tray_tooltip(std::string_view hello, std::string_view state) {
  state = core::trim(state);
  if (state.empty()) return fmt::format("Vemlar — {}", hello);
  return fmt::format("Vemlar — {} · {}", hello, state);
}

void register_views(runtime::CommandRegistry& registry) {
  registry.add("update_status", update_status);
  registry.add("open_update", open_update);
  registry.add("open_download_url", [](Caller caller, UrlArgument argument) {
    return open_download_url(caller.app, argument.url);
  });
  registry.add("app_info", app_info);
  registry.add("tray_view", tray_view);
  registry.add("set_tray_greeting", set_tray_greeting);
  registry.add("clock_alert", clock_alert);
  registry.add("restart_agent", restart_agent);
  registry.add("unattended_view", unattended_view);
  registry.add("capture_blocked", capture_blocked);
  registry.add("screen_recording_status", screen_capture_permitted);
  registry.add("recheck_screen_permission", screen_capture_permitted);
  registry.add("request_screen_recording", request_screen_recording);
  registry.add("open_screen_recording_settings", open_screen_recording_settings);
  registry.add("open_automation_settings", no_settings_pane);
  registry.add("request_browser_access", request_browser_access);
  registry.add("enrolment_status", enrolment_status);
  registry.add("tray_fit", tray_fit);
  registry.add("close_tray_panel", close_tray_panel);
  registry.add("set_clock_scale", set_clock_scale);
  registry.add("set_clock_visible", set_clock_visible);
  registry.add("clock_zone", clock_zone);
  registry.add("set_clock_offset", set_clock_offset);
  registry.add("last_lock", last_lock);
  registry.add("set_autostart", set_autostart);
  registry.add("autostart_enabled", autostart_enabled);
  registry.add("control_answer", control_answer);
  registry.add("control_stop", control_stop);
}

}  // namespace vemlar::commands
