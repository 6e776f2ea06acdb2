#pragma once

#include <vector>

#include "core/json.h"
#include "core/shared.h"
#include "testserver/devices.h"

namespace vemlar::testserver {

// "/v1/diagnostics", which takes problem reports.
class Diagnostics {
 public:
  explicit Diagnostics(Devices& devices);

  // Oldest first. One that is sent again is accepted again but kept once.
  [[nodiscard]] std::vector<json::Value> reports() const { return reports_.get(); }

 private:
  Response take(const Request& request);

  core::Shared<std::vector<json::Value>> reports_;
};

}  // namespace vemlar::testserver
