#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/uuid.h"

namespace vemlar::testserver {

// Something a computer sent, told as it arrives, so that a person running the server by hand sees
// their records come in.
struct Arrival {
  std::string kind;  // "batch", "blob", "pack" or "command results".
  size_t count = 0;  // Of the records or results in it.
  core::Uuid device;
  std::string detail = {};
};

// Called with no lock of the server's held.
using ArrivalReporter = std::function<void(const Arrival&)>;

}  // namespace vemlar::testserver
