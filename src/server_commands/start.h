#pragma once

#include "core/notification.h"
#include "runtime/application.h"
#include "upload/credential.h"

namespace vemlar::reminders {

// Raised by the server link: poll for commands now. Registered with the application.
struct PollNow {
  core::Notification notification;
};

// The shared states of the commands, for start-up to register before any task starts.
void manage_states(runtime::Application& app);

// With a stored credential: the command poll, the server link and the idle-lock check, each
// with a client of its own.
void start_command_tasks(runtime::Application& app, const upload::DeviceCredential& credential);

}  // namespace vemlar::reminders
