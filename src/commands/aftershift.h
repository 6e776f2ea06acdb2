#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "runtime/application.h"

// The card after the end of a shift: "ask" whether the person still works, or "told" them that the
// agent clocked them out.
namespace vemlar::aftershift {

struct Card {
  std::string kind;   // "ask" or "told".
  int64_t at_ms = 0;  // The shift end asked about, or the time of the automatic clock-out.

  static constexpr auto json_record() {
    return json::record(json::field("kind", &Card::kind), json::field("atMs", &Card::at_ms));
  }
  bool operator==(const Card&) const = default;
};

// The card on screen, if any.
class ShownCard {
 public:
  void set(std::optional<Card> card);
  [[nodiscard]] std::optional<Card> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Card> card_;
};

inline ShownCard SHOWN;

// Shows `card` in a new "after-shift" window, or takes the window down.
void put(runtime::Application& app, std::optional<Card> card);
[[nodiscard]] std::optional<Card> shown();

// Adds "after_shift_view" and "after_shift_answer".
void register_aftershift(runtime::CommandRegistry& registry);

}  // namespace vemlar::aftershift
