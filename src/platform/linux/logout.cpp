#include "platform/linux/logout.h"

#include <csignal>
#include <cstdlib>

#include <glib-unix.h>

#include "core/panic.h"

// Last, because its macros would spoil the other headers.
#include <X11/Xlib.h>

namespace vemlar::platform {

void on_stop_signal(std::function<void()> stop) {
  static const std::function<void()> callback = std::move(stop);
  const auto dispatch = [](gpointer) -> gboolean {
    core::run_guarded(callback);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, dispatch, nullptr);
  g_unix_signal_add(SIGINT, dispatch, nullptr);
  // At a logout systemd sends this right behind the SIGTERM. Under nohup it stays ignored.
  if (std::signal(SIGHUP, SIG_IGN) != SIG_IGN) g_unix_signal_add(SIGHUP, dispatch, nullptr);
}

void on_display_lost(std::function<void()> last_step) {
  static const std::function<void()> callback = std::move(last_step);
  XSetIOErrorHandler([](Display*) -> int {
    core::run_guarded(callback);
    std::_Exit(EXIT_FAILURE);
  });
}

}  // namespace vemlar::platform
