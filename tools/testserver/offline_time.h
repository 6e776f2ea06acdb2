#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "testserver/devices.h"

namespace vemlar::testserver {

// "/v1/offline-time": the person's claims that time away from the computer was work. A body that is
// not a claim is answered 400 and not kept.
class OfflineTime {
 public:
  explicit OfflineTime(Devices& devices);

  // What every claim is answered from now on; {"status":"pending"} until then.
  void answer_with(json::Value answer);
  // The bodies taken from the computer, oldest first, exactly as they came.
  [[nodiscard]] std::vector<std::string> claims(const core::Uuid& device_id);

 private:
  std::mutex mutex_;
  json::Value answer_ = {{"status", "pending"}};
  std::map<core::Uuid, std::vector<std::string>> claims_;
};

}  // namespace vemlar::testserver
