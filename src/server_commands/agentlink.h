#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/notification.h"
#include "core/task.h"
#include "core/uuid.h"
#include "server_commands/websocket.h"
#include "upload/client.h"

// The server link: one authenticated WebSocket on which the server says "poll" to bring the next
// command poll forward. It carries nothing else.
namespace vemlar::agentlink {

inline constexpr auto kConnectLimit = std::chrono::seconds(10);
inline constexpr auto kTick = std::chrono::seconds(30);
inline constexpr auto kSilence = std::chrono::seconds(75);
inline constexpr auto kUnauthorisedWait = std::chrono::seconds(600);

// The doubling reconnect delay, stretched by a factor of the device's own.
class Backoff {
 public:
  explicit Backoff(const core::Uuid& device_id);

  // The time to wait now; the next one is twice as long, up to 60 s before stretching.
  [[nodiscard]] std::chrono::nanoseconds wait();
  void reset() { delay_ = kFirst; }

  [[nodiscard]] uint32_t jitter() const { return jitter_; }

 private:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kMost{60};

  std::chrono::seconds delay_ = kFirst;
  uint32_t jitter_;  // 0-999
};

// "https://…/api" gives "wss://…/api/v1/link", "http://…" gives "ws://…/v1/link".
[[nodiscard]] std::optional<std::string> link_url(std::string_view base);

// What one frame from the server means: only the exact text "poll" asks for a poll.
enum class Heard : uint8_t { Nothing, Poll, End };
[[nodiscard]] Heard heard(const websocket::Frame& frame);

struct Target {
  std::string url;
  std::string token;
};

enum class Outcome : uint8_t { Failed, Ended, CredentialRejected, Unauthorised };

// One connection from its start to its end, or until `stop`.
[[nodiscard]] core::Task<Outcome> connect_once(core::Clock& clock, upload::DeviceClient& client,
                                               core::Notification poll_now,
                                               core::Notification stop = {});

// Keeps the link up until the credential is rejected or `stop` is raised.
[[nodiscard]] core::Task<> run(core::Clock& clock, upload::DeviceClient client,
                               core::Notification poll_now, core::Notification stop);

}  // namespace vemlar::agentlink
