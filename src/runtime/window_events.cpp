#include "runtime/window_events.h"

#include "runtime/clock_window.h"
#include "runtime/config.h"
#include "runtime/page_calls.h"
#include "runtime/tray_panel.h"

namespace vemlar::runtime {
namespace {

bool close_requested(Application& app, std::string_view label) {
  if (label == config::kMainWindow) {
    hide_to_tray(app);
    return false;
  }
  if (label == config::kTrayWindow) {
    tray_panel::hide(app);
    return false;
  }
  // Banners, control requests and lock screens stay until the agent takes them down.
  return !label.starts_with("live-") && !label.starts_with("control-ask-") &&
         !label.starts_with("app-lock-");
}

}  // namespace

platform::ShellEvents shell_events(Application& app) {
  return {
      .second_launch = [&app] { reveal(app); },
      .page_call = [&app](platform::PageCall call) { answer_page(app, std::move(call)); },
      .close_requested = [&app](std::string_view label) { return close_requested(app, label); },
      .focus_lost =
          [&app](std::string_view label) {
            if (label == config::kTrayWindow) tray_panel::blurred(app);
          },
  };
}

}  // namespace vemlar::runtime
