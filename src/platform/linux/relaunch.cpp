#include "platform/linux/relaunch.h"

#include <unistd.h>

#include <csignal>

#include <glib.h>

#include "core/files.h"
#include "core/text.h"

namespace vemlar::platform {

std::error_code relaunch(const std::filesystem::path& program) {
  // Our own descriptors close on exec; not every library's do.
  close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  execl(program.c_str(), program.c_str(), nullptr);
  return core::last_os_error();
}

void reap_inherited_children() {
  const std::string children = core::read_file("/proc/thread-self/children").value_or("");
  for (std::string_view rest = children; !rest.empty();) {
    if (const auto pid = core::parse_integer<GPid>(core::pop_field(rest, ' '))) {
      g_child_watch_add(
          *pid, [](GPid, gint, gpointer) {}, nullptr);
    }
  }
}

}  // namespace vemlar::platform
