#pragma once

#include "runtime/application.h"

// Start-up wiring: the one place that knows every subsystem.
namespace vemlar::runtime {

// Adds everything that the web windows can call.
void register_commands(Application& app);

// Starts everything else, on the main thread, once the event loop runs and the clock window exists.
void setup(Application& app);

// Makes and registers the shared state and starts the background tasks. Called once; when the
// agent cannot work it says so and leaves it dormant, until the keyring is unlocked when that was
// all that stood in the way.
void spawn_agent_loops(Application& app);

// Its last step: on an enrolled computer, starts the tasks that talk to the organisation server.
void start_server_tasks(Application& app);

// Registers the login item of an enrolled computer.
void ensure_autostart(Application& app);

}  // namespace vemlar::runtime
