#pragma once

#include <functional>

// The two ways in which the end of the person's session reaches the agent, in either order. Call
// each once, on the main thread, after the shell has been created.
namespace vemlar::platform {

// SIGTERM, SIGINT and SIGHUP no longer end the process: the main loop calls `stop` instead.
void on_stop_signal(std::function<void()> stop);

// Calls `last_step` when the X server has gone. The process then ends, as it has to.
void on_display_lost(std::function<void()> last_step);

}  // namespace vemlar::platform
