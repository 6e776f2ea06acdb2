#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/notification.h"
#include "model/consent.h"
#include "model/greeting.h"
#include "model/link.h"
#include "model/update.h"
#include "queue/actor.h"
#include "upload/client.h"

namespace vemlar::pipeline {

// What the refresh writes besides the gate, and the settings it hands on to those that read them.
struct RefreshTargets {
  SharedGate gate;
  update::SharedUpdate update;
  greeting::SharedGreeting greeting;
  link::SharedLink link;
  // The answer's "attendance", for automatic clocking. Not for a kept answer.
  std::function<void(const std::optional<json::Value>& attendance)> attendance = {};
  // The answer's "appLock" with the lock mode, the idle-lock minutes and the steady time at which
  // the answer was heard.
  std::function<void(const std::optional<json::Value>& app_lock, bool lock_mode_app,
                     std::optional<uint32_t> lock_mins, int64_t heard_steady_ms)>
      app_lock = {};
};

struct RefreshTimes {
  core::Millis interval = std::chrono::minutes(5);
  // Without an answer for this long, and for a day at most unless the notice rests on employment,
  // the gate is emptied.
  core::Millis grace = std::chrono::days(7);
};

enum class RefreshEnd {
  Stopped,  // By `stop`, or quietly because the credential was signed out here.
  Revoked,  // The server rejected the credential.
};

// Keeps the gate and the organisation's settings in step with the server: at start from the kept
// answer, then every interval (five times at a tenth of it until the first answer).
[[nodiscard]] core::Task<RefreshEnd> run_consent_refresh(
    RefreshTimes times, upload::DeviceClient client, RefreshTargets targets,
    core::Notification stop, std::shared_ptr<queue::actor::Queue> queue);

}  // namespace vemlar::pipeline
