#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"
#include "queue/actor.h"
#include "runtime/application.h"

namespace vemlar::runtime {

enum class StartupError { NoDataDir, CreateDataDir, QueueKey, QueueOpen, QueueSpawn };

[[nodiscard]] std::string_view text(StartupError error);

// Creates the data directory, opens "queue.db" in it with the key from the keychain and starts the
// queue thread. A queue whose key has vanished from the keychain is set aside, never deleted, and
// reported; any other that will not open is left as it is.
[[nodiscard]] core::Result<std::shared_ptr<queue::actor::Queue>, StartupError> set_up_queue(
    const Services& services);

// At an orderly exit: ends the queue thread once the commands it has taken are done, and closes
// the database, which folds its log into "queue.db". Does nothing where no queue was started.
void close_queue(const Application& app);

}  // namespace vemlar::runtime
