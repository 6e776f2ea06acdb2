#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/application.h"

// Automatic clocking, as far as the clocking core tells it of punches.
namespace vemlar::commands {
enum class ClockMode : uint8_t;
}  // namespace vemlar::commands

namespace vemlar::autoclock {

// The Unix ms of the last automatic clock-out; 0 or less means none. Written by automatic clocking,
// read without a lock by the capture loop.
inline std::atomic<int64_t> LAST_AUTO_OUT_MS = 0;

// Every punch that changed the session. Nothing listens yet.
inline void note_punch(runtime::Application&, bool /*clock_in*/, commands::ClockMode,
                       int64_t /*at_ms*/) {}

}  // namespace vemlar::autoclock
