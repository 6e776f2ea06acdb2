// The real agent with a blank test page in every window. The page runs the scripts that a test puts
// in the folder VEMLAR_TEST_SCRIPTS; see test::DrivenAgent. With VEMLAR_TEST_PAGES=real the windows
// show the application's own pages instead, each running the scripts beside its view.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "assets/assets.h"
#include "commands/away.h"
#include "core/files.h"
#include "core/log.h"
#include "server_commands/applock.h"
#include "startup/run.h"
#include "testing/process.h"

namespace vemlar {
namespace {

using runtime::Caller;
using runtime::CommandResult;

constexpr const char* kPage = R"(<!doctype html><body style="background: #9cf; margin: 0">
<script>window.inlineScriptRan = true</script><script type="module" src="/driver.js"></script>)";

constexpr const char* kDriver = R"js(
const { invoke } = window.__VEMLAR__;
for (;;) {
  const path = await invoke("test_next_script");
  if (path === "") continue;
  const outcome = await import(path).then((script) => script.default()).then(
    (value) => ({ value: value ?? null }),
    (error) => ({ error: String(error) }));
  await invoke("test_script_done", { path, outcome });
})js";

// What a page from elsewhere would try, reported to the page that holds its frame.
constexpr const char* kIntruder = R"js(
webkit.messageHandlers.vemlar
  .postMessage(JSON.stringify({ key: "", command: "test_exit", args: {} }))
  .then((answer) => parent.postMessage([typeof __VEMLAR__, JSON.parse(answer).error], "*")))js";

std::filesystem::path in_folder(std::string_view path) {
  return std::getenv("VEMLAR_TEST_SCRIPTS") + std::string(path);
}

// A test's scripts are named by their number: "/3.js".
bool is_test_script(std::string_view path) {
  if (!path.starts_with('/') || !path.ends_with(".js") || path.size() < 5) return false;
  return std::ranges::all_of(path.substr(1, path.size() - 4),
                             [](char c) { return c >= '0' && c <= '9'; });
}

bool real_pages() {
  const char* pages = std::getenv("VEMLAR_TEST_PAGES");
  return pages != nullptr && std::string_view(pages) == "real";
}

// The application's own page, with the driver after its view's script.
platform::WebSite::File serve_real(std::string_view path) {
  if (path == "/driver.js") return {"text/javascript", kDriver};
  if (is_test_script(path)) {
    return {"text/javascript", core::read_file(in_folder(path)).value_or("")};
  }
  assets::Asset asset = assets::serve(path);
  if (asset.media_type.starts_with("text/html")) {
    const size_t end = asset.bytes.rfind("</body>");
    asset.bytes.insert(end == std::string::npos ? asset.bytes.size() : end,
                       R"(<script type="module" src="/driver.js"></script>)");
  }
  return {std::string(asset.media_type), std::move(asset.bytes)};
}

platform::WebSite::File serve(std::string_view path) {
  if (real_pages()) return serve_real(path);
  if (path == "/driver.js") return {"text/javascript", kDriver};
  if (path == "/intruder.html") return {"text/html", R"(<script src="/intruder.js"></script>)"};
  if (path == "/intruder.js") return {"text/javascript", kIntruder};
  if (!path.ends_with(".js")) return {"text/html", kPage};
  return {"text/javascript", core::read_file(in_folder(path)).value_or("")};
}

// The test leaves the path of a window's next script in "<label>.next". Nothing ("") after a
// moment, so that the page asks again: a wait that outlived its page would take the script meant
// for the next window of that label.
core::Task<CommandResult<std::string>> next_script(Caller caller) {
  const std::filesystem::path note = in_folder("/" + caller.window + ".next");
  for (int look = 0; look < 20; ++look) {
    if (const auto path = core::read_file(note)) {
      std::filesystem::remove(note);
      co_return *path;
    }
    co_await core::sleep(caller.app.clock, core::Millis(10));
  }
  co_return std::string();
}

struct Done {
  std::string path;
  json::Value outcome;

  static constexpr auto json_record() {
    return json::record(json::field("path", &Done::path), json::field("outcome", &Done::outcome));
  }
};

struct NewWindow {
  std::string label;
  bool sticky = false;
  bool takes_focus = true;
  bool minimisable = true;
  bool closable = true;

  static constexpr auto json_record() {
    return json::record(json::field("label", &NewWindow::label),
                        json::defaulted("sticky", &NewWindow::sticky),
                        json::defaulted("takesFocus", &NewWindow::takes_focus),
                        json::defaulted("minimisable", &NewWindow::minimisable),
                        json::defaulted("closable", &NewWindow::closable));
  }
};

struct Label {
  std::string label;

  static constexpr auto json_record() { return json::record(json::field("label", &Label::label)); }
};

// An idle stretch, as the capture loop hands it over.
struct AwayStretch {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  int64_t minutes = 0;
  bool meeting_first = false;

  static constexpr auto json_record() {
    return json::record(json::field("startMs", &AwayStretch::start_ms),
                        json::field("endMs", &AwayStretch::end_ms),
                        json::field("minutes", &AwayStretch::minutes),
                        json::defaulted("meetingFirst", &AwayStretch::meeting_first));
  }
};

struct Locker {
  std::optional<std::string> by;

  static constexpr auto json_record() { return json::record(json::field("by", &Locker::by)); }
};

void add_test_commands(runtime::Application& app) {
  app.commands.add("test_offer_away", [](Caller, AwayStretch stretch) {
    away::offer({.start_ms = stretch.start_ms,
                 .end_ms = stretch.end_ms,
                 .minutes = stretch.minutes,
                 .meeting_first = stretch.meeting_first});
    return CommandResult<>();
  });
  app.commands.add("test_next_script", next_script);
  app.commands.add("test_script_done", [](Caller, Done done) {
    const auto written =
        core::write_file_atomically(in_folder(done.path + ".done"), json::write(done.outcome));
    return written.map_error([](std::error_code error) { return error.message(); });
  });
  // As a task, so that the shell is also used from off the main thread.
  app.commands.add("test_open_window",
                   [](Caller caller, NewWindow window) -> core::Task<CommandResult<>> {
                     const platform::WindowSpec spec = {.label = window.label,
                                                        .page = "index.html?view=test",
                                                        .title = window.label,
                                                        .size = {300, 200},
                                                        .decorated = false,
                                                        .sticky = window.sticky,
                                                        .takes_focus = window.takes_focus,
                                                        .minimisable = window.minimisable,
                                                        .closable = window.closable};
                     co_return caller.app.shell.create_window(spec);
                   });
  // The window operations that no page is given, on any window.
  app.commands.add("test_windows", [](Caller caller, Label prefix) {
    return CommandResult<std::vector<std::string>>(
        caller.app.shell.windows_with_prefix(prefix.label));
  });
  app.commands.add("test_window_state", [](Caller caller, Label window) {
    platform::Shell& shell = caller.app.shell;
    const auto monitor = shell.monitor_of(window.label);
    json::Value state = {{"minimised", shell.is_minimised(window.label)}, {"monitor", nullptr}};
    if (monitor) state["monitor"] = {monitor->bounds.size.width, monitor->bounds.size.height};
    return CommandResult<json::Value>(std::move(state));
  });
  app.commands.add("test_window_geometry", [](Caller caller, Label window) {
    platform::Shell& shell = caller.app.shell;
    const auto geometry = shell.geometry(window.label);
    if (!geometry) return CommandResult<json::Value>(json::Value());
    return CommandResult<json::Value>(
        json::Value{{"visible", shell.is_visible(window.label)},
                    {"focused", shell.is_focused(window.label)},
                    {"bounds",
                     {geometry->outer_position.x, geometry->outer_position.y,
                      geometry->inner_size.width, geometry->inner_size.height}}});
  });
  // As the idle lock would, which never does in this agent.
  app.commands.add("test_app_lock",
                   [](Caller caller, Locker locker) -> core::Task<CommandResult<bool>> {
                     const applock::Open open{.by = locker.by, .at_ms = caller.app.clock.wall_ms()};
                     co_return applock::show_telling(
                         caller.app, open, upload::LockEvent{upload::LockEvent::Kind::Locked});
                   });
  app.commands.add("test_unminimise", [](Caller caller, Label window) {
    caller.app.shell.unminimise(window.label);
    return CommandResult<>();
  });
  app.commands.add("test_hide", [](Caller caller, Label window) {
    caller.app.shell.hide(window.label);
    return CommandResult<>();
  });
  app.commands.add("test_destroy", [](Caller caller, Label window) {
    caller.app.shell.destroy(window.label);
    return CommandResult<>();
  });
  app.commands.add("test_exit", [](Caller caller) {
    caller.app.shell.exit(0);
    return CommandResult<>();
  });
  app.commands.add("test_overflow_stack", [](Caller) {
    test::overflow_stack();
    return CommandResult<>();
  });
  app.commands.add("test_restart", [](Caller caller) {
    dup2(STDERR_FILENO, 900);  // As a careless library would: not close-on-exec.
    caller.app.shell.restart();
    return CommandResult<>();
  });
}

}  // namespace
}  // namespace vemlar

int main() {
  using namespace vemlar;
  platform::WebSite site = run::embedded_site();
  site.serve = serve;
  // One more script source, or the policy would stop the intruder before the bridge had to.
  site.security_policy += " vemlar://app/intruder.js";
  core::print_line(run::run(std::move(site), add_test_commands));
  return EXIT_FAILURE;
}
