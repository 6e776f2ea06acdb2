#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/devices.h"

namespace vemlar::testserver {

// "/v1/lock", which hears of lock events and judges unlock codes.
class AppLock {
 public:
  static constexpr std::string_view kUnlockCode = "012345";

  explicit AppLock(Devices& devices);

  // The bodies of the events that reached the endpoint, as they arrived, oldest first.
  [[nodiscard]] std::vector<std::string> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace vemlar::testserver
