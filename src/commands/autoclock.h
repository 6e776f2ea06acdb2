#pragma once

#include <cstdint>

#include "runtime/application.h"

// Automatic clocking, as far as the clocking core tells it of punches.
namespace vemlar::commands {
enum class ClockMode : uint8_t;
}  // namespace vemlar::commands

namespace vemlar::autoclock {

// Every punch that changed the session. Nothing listens yet.
inline void note_punch(runtime::Application&, bool /*clock_in*/, commands::ClockMode,
                       int64_t /*at_ms*/) {}

}  // namespace vemlar::autoclock
