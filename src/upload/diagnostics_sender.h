#pragma once

#include <filesystem>

#include "core/notification.h"
#include "core/task.h"
#include "upload/client.h"

namespace vemlar::diagnostics {

// Every five minutes: beats the run marker's heartbeat, offers the pending reports to the server
// and deletes those it accepts. Ends on `stop` or when the computer is signed out, never on a
// failure.
[[nodiscard]] core::Task<> run_loop(std::filesystem::path data_dir, upload::DeviceClient client,
                                    core::Notification stop);

}  // namespace vemlar::diagnostics
