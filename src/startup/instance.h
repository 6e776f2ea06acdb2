#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include "core/clock.h"
#include "platform/computer.h"

// One agent per user account: whoever holds the lock on "agent.lock" is it.
namespace vemlar::instance {

// Set by hold() when another process kept the lock.
inline std::atomic<bool> SECOND = false;

// One attempt; true only when another process holds the lock. A lock once taken is kept until the
// process ends or executes another program.
[[nodiscard]] bool claim_file(const std::filesystem::path& path);

// Claims the lock, giving a copy that is on its way out about two seconds to go. When the lock
// cannot be had for any other reason, the process runs without it.
void hold();
// The same, with the pause between attempts left to `pause`.
void hold(const std::function<void(core::Millis)>& pause);

// What a second copy leaves in the diagnostics directory `dir` before it ends.
void report_second(const std::filesystem::path& dir, const core::Clock& clock,
                   const platform::Computer& computer);

}  // namespace vemlar::instance
