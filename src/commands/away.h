#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "pipeline/away.h"
#include "platform/shell.h"
#include "runtime/application.h"
#include "upload/client.h"

// The pending away card: the capture loop offers it, the away window answers it. The card windows
// of the after-shift card are built here too.
namespace vemlar::away {

class PendingCard {
 public:
  // Keeps `card`, replacing one that is pending.
  void put(Card card);
  [[nodiscard]] std::optional<Card> get() const;
  // Takes the card away, as an answer or a sign-out does.
  void clear();
  // Takes it away only while it is still `answered`.
  void clear_if(const Card& answered);

 private:
  mutable std::mutex mutex_;
  std::optional<Card> card_;
};

inline PendingCard PENDING;

inline constexpr double kCardWidth = 376;
inline constexpr double kCardHeight = 236;

// For start-up: the card windows can open from here on. The first call wins.
void init(runtime::Application& app);

// Opens the away window on the main thread in place of the built-in one. For tests and for a
// window side of another kind.
void set_opener(std::function<void()> opener);

// Keeps the card as the pending one and opens the away window, once there is one to open.
void offer(Card card);
[[nodiscard]] std::optional<Card> pending();
// Drops the pending card; with `app`, the "away" window goes too.
void clear(runtime::Application* app);

// The card window labelled `label`, as it is built.
[[nodiscard]] platform::WindowSpec card_window(std::string_view label);
// Where a card window goes on `monitor`, in logical points: its top right on the work area's.
[[nodiscard]] platform::Point card_position(const std::optional<platform::Monitor>& monitor);
// Destroys the window `label` if it is open and builds it again.
void show(runtime::Application& app, std::string_view label);
// The height that a card page asks for, kept within reason.
[[nodiscard]] double fitted_height(double asked);

// A client of the stored credential; nothing without one that can be used.
[[nodiscard]] core::Task<std::optional<upload::DeviceClient>> client(runtime::Application& app);

struct AwayResult {
  std::string result;  // "sent", "refused", "unreachable" or "closed".
  std::optional<std::string> status;
  std::optional<std::string> reason;
};
[[nodiscard]] json::Value to_json(const AwayResult& result);

// How the server's answer to an offline-time claim reads.
[[nodiscard]] AwayResult result_of(const upload::Result<upload::http::Response>& answer);

// The body of the claim; nothing when a time cannot be written.
[[nodiscard]] std::optional<std::string> offline_time_body(const Card& card, std::string_view kind,
                                                           const std::optional<std::string>& note);

// Adds "away_view", "away_answer", "away_fit" and "away_close".
void register_away(runtime::CommandRegistry& registry);

}  // namespace vemlar::away
