#pragma once

#include "pipeline/sensors.h"
#include "runtime/application.h"

namespace vemlar::runtime {

// The readings that capture and live views take, on the desktop that the application was given.
[[nodiscard]] pipeline::Sensors sensors(Application& app);

}  // namespace vemlar::runtime
