#pragma once

#include "platform/shell.h"
#include "runtime/application.h"

namespace vemlar::runtime {

// What the agent does when the shell reports a second launch, a page's call or a window event.
[[nodiscard]] platform::ShellEvents shell_events(Application& app);

}  // namespace vemlar::runtime
