#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/application.h"

// The after-shift card, as far as the clocking core raises it.
namespace vemlar::aftershift {

struct Card {
  std::string kind;  // "told": the person was clocked out after the end of the shift.
  int64_t at_ms = 0;
};

// Shows `card`, or takes the card down. Nothing shows it yet.
inline void put(runtime::Application&, std::optional<Card> /*card*/) {}

}  // namespace vemlar::aftershift
