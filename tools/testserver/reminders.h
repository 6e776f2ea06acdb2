#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "testserver/arrival.h"
#include "testserver/devices.h"

namespace vemlar::testserver {

// "/v1/reminders": what each computer is told to show and do, and what it reports as done.
class Reminders {
 public:
  explicit Reminders(Devices& devices);

  // The next poll without an answer waiting gets this one; "apiVersion" is added when missing.
  void queue(const core::Uuid& device_id, json::Value answer);
  // The "done" parameter of every poll, as it arrived; empty for a poll without one.
  [[nodiscard]] std::vector<std::string> done(const core::Uuid& device_id) const;
  [[nodiscard]] size_t polls(const core::Uuid& device_id) const;
  // Each poll that reports commands as done.
  void report_to(ArrivalReporter reporter);

 private:
  mutable std::mutex mutex_;
  std::map<core::Uuid, std::deque<json::Value>> waiting_;
  std::map<core::Uuid, std::vector<std::string>> done_;
  ArrivalReporter reporter_;
};

}  // namespace vemlar::testserver
