#pragma once

#include <string_view>

#include "testserver/devices.h"

namespace vemlar::testserver {

// "/v1/lock", which hears of lock events and judges unlock codes.
struct AppLock {
  static constexpr std::string_view kUnlockCode = "012345";

  explicit AppLock(Devices& devices);
};

}  // namespace vemlar::testserver
