#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"
#include "runtime/application.h"

// The day, the link to the server and updates, as the tray panel and the update dialog show them.
namespace vemlar::commands {

struct LinkStatus {
  std::optional<int64_t> last_ok_ms;
  bool paused = false;
  int64_t waiting = 0;  // Records in the queue.
  uint64_t offline_days = 7;

  static constexpr auto json_record() {
    return json::record(json::field("lastOkMs", &LinkStatus::last_ok_ms),
                        json::field("paused", &LinkStatus::paused),
                        json::field("waiting", &LinkStatus::waiting),
                        json::field("offlineDays", &LinkStatus::offline_days))
        .with_nulls();
  }
};

// Adds "my_day", "link_status" and "check_update_now".
void register_day(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
