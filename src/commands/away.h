#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "pipeline/away.h"

// The pending away card: the capture loop offers it, the away window answers it.
namespace vemlar::away {

class PendingCard {
 public:
  // Keeps `card`, replacing one that is pending.
  void put(Card card);
  [[nodiscard]] std::optional<Card> get() const;
  // Takes the card away, as an answer or a sign-out does.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<Card> card_;
};

inline PendingCard PENDING;

// Opens the away window on the main thread. Empty until the window side installs it, so that a card
// offered before the windows exist waits in PENDING.
void set_opener(std::function<void()> opener);

// Keeps the card as the pending one and opens the away window, once there is one to open.
void offer(Card card);

}  // namespace vemlar::away
