#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "core/json.h"
#include "core/uuid.h"
#include "testserver/devices.h"
#include "testserver/intake.h"

namespace vemlar::testserver {

// "/v1/day": the summary of each computer's day. Unless a test sets one, it is counted from the
// clock-ins and clock-outs the computer has sent: the time clocked in since midnight UTC, up to now
// for a shift still open; idle time is not measured. 404 for a computer that has sent none.
class Day {
 public:
  Day(const core::Clock& clock, Devices& devices, const Intake& intake);

  // What the computer is told, exactly, in place of the count; nothing takes it away.
  void set(const core::Uuid& device_id, std::optional<json::Value> summary);

 private:
  std::optional<json::Value> counted(const core::Uuid& device_id) const;

  const core::Clock& clock_;
  const Intake& intake_;
  std::mutex mutex_;
  std::map<core::Uuid, json::Value> summaries_;
};

}  // namespace vemlar::testserver
