#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "core/uuid.h"
#include "testserver/devices.h"

namespace vemlar::testserver {

// "/v1/day": the summary of each computer's day, 404 for one that has none.
class Day {
 public:
  explicit Day(Devices& devices);

  // What the computer is told, exactly; nothing takes it away.
  void set(const core::Uuid& device_id, std::optional<json::Value> summary);

 private:
  std::mutex mutex_;
  std::map<core::Uuid, json::Value> summaries_;
};

}  // namespace vemlar::testserver
