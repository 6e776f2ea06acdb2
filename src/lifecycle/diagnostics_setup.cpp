#include "lifecycle/diagnostics_setup.h"

#include <fcntl.h>

#include <string>
#include <tuple>

#include "core/files.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/text.h"
#include "diagnostics/crash_evidence.h"
#include "diagnostics/diagnostics.h"
#include "model/session.h"
#include "pipeline/window.h"
#include "platform/screen_permission.h"
#include "upload/credential.h"
#include "upload/http.h"

namespace vemlar::runtime {
namespace {

// What the front window lets the agent read, without its name or title.
std::string window_probe(platform::Windows& windows) {
  const auto front = window::x11::active_window(windows);
  if (!front) {
    // Waiting is not a failure: the person reads why.
    if (std::holds_alternative<window::NotAnswering>(front.error())) {
      return window::text(front.error());
    }
    return fmt::format("failed: {}", window::text(front.error()));
  }
  return fmt::format("readable=yes title={} {}",
                     front->title ? fmt::format("{}chars", front->title->size()) : "none",
                     window::x11::title_probe(windows));
}

// Which server the agent talks to, so that a person who started it without one sees why it cannot
// enrol. A password in the address stays out of the log, and control characters are masked: the
// log is one start a line.
std::string server_field() {
  std::string url = api_base_url();
  const bool usable = upload::http::BaseUrl::parse(url).has_value();
  if (const size_t scheme = url.find("://"); scheme != std::string::npos) {
    const size_t host = scheme + 3;
    const size_t at = url.substr(0, url.find_first_of("/?#", host)).rfind('@');
    if (at != std::string::npos && at >= host) url.replace(host, at - host, "***");
  }
  for (char& c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return fmt::format("{} {}{}", url,
                     api_base_url_is_built_in() ? "built in" : "from VEMLAR_API_URL",
                     usable ? "" : ", refused");
}

// On a desktop that asks the person, where they stand; elsewhere whether the screen may be read.
std::string screen_recording_field(Application& app) {
  if (const auto permission = app.state<std::shared_ptr<platform::ScreenPermission>>()) {
    return std::string(platform::text((*permission)->state()));
  }
  return fmt::format("{}", window::screen_recording_permitted(app.sensing.windows));
}

std::string start_line(Application& app) {
  const auto credential = upload::load_device_credential(app.keychain);
  const session::SessionState saved = session::persist::load(*app.data_dir);
  const int64_t now_ms = app.clock.wall_ms();
  // A path need not be UTF-8, and one broken line would cost every later report its attachment.
  const std::string exe =
      core::to_valid_utf8(app.computer.executable_path().value_or("?").string());
  return fmt::format(
      "{}  version={}  enrolled={}  screen_recording={}  displays={}  window[{}]  desktop[{}]  "
      "session[clocked_in={} paused={}]  server[{}]  exe={}\n",
      now_ms > 0 ? std::to_string(now_ms / 1000) : "?", core::kAgentVersion,
      credential && credential->has_value(),
      screen_recording_field(app), app.shell.monitors().size(),
      window_probe(app.sensing.windows), app.sensing.describe(), saved.clocked_in,
      saved.paused_since_ms.has_value(), server_field(), exe);
}

}  // namespace

void start_diagnostics(Application& app) {
  if (!app.data_dir) return;
  diagnostics::install_panic_hook(*app.data_dir, app.computer);
  diagnostics::begin_run(*app.data_dir, app.clock, app.computer);
  diagnostics::watch_signals(*app.data_dir);
}

void write_diagnostics(Application& app) {
  if (!app.data_dir) return;
  const std::string line = start_line(app);
  std::ignore = core::create_private_directory(*app.data_dir);
  if (const auto log =
          core::open_file(*app.data_dir / diagnostics::kLogName, O_WRONLY | O_CREAT | O_APPEND)) {
    std::ignore = core::write_all(*log, line);
  }
  core::log("{}", line);
}

void report_dormant(Application& app, std::string_view reason, std::string_view detail) {
  if (app.data_dir) diagnostics::dormant(*app.data_dir, app.clock, app.computer, reason, detail);
}

void note_clean_exit(Application& app) {
  if (app.data_dir) diagnostics::clean_exit(*app.data_dir);
}

}  // namespace vemlar::runtime
