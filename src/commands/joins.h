#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/task.h"
#include "runtime/application.h"
#include "runtime/update.h"
#include "upload/client.h"

// What the commands need from the consent and live-session subsystems, which set these at start-up.
// Until they do, the commands see a computer that nobody controls and that has never had a consent
// answer.
namespace vemlar::commands::joins {

// Whether a remote controller is in control of this computer now.
inline std::atomic<bool (*)()> controlling = nullptr;
// Asks the running remote control to stop.
inline std::atomic<void (*)()> stop_control = nullptr;
// When the last consent answer came, in Unix milliseconds.
inline std::atomic<int64_t (*)()> last_answer_ms = nullptr;
// The consent request, for the update requirement that its answer gives.
using FetchUpdate =
    core::Task<upload::Result<update::UpdateRequirement>> (*)(upload::DeviceClient& client);
inline std::atomic<FetchUpdate> fetch_update = nullptr;

[[nodiscard]] inline bool controlled() {
  const auto read = controlling.load();
  return read != nullptr && read();
}

// 0 before the first answer.
[[nodiscard]] inline int64_t last_consent_answer_ms() {
  const auto read = last_answer_ms.load();
  return read == nullptr ? 0 : read();
}

}  // namespace vemlar::commands::joins

namespace vemlar::commands {

// Brings the web filter in line with the session after a punch (web_filter.cpp).
core::Task<> sync_proxy(runtime::Application& app);

// What the commands that a remote controller must not use answer while one is in control.
inline constexpr std::string_view kControlled =
    "Somebody is controlling this computer. Press Stop on the bar at the top of the screen first.";

}  // namespace vemlar::commands
