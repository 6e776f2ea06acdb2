#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the capture loop hands over after an idle stretch, for the person to say what it was.
namespace vemlar::away {

struct Card {
  std::optional<int64_t> clock_error_s;  // The wall clock's error at the offer, when known.
  std::vector<std::string> ids;          // The queued idle records of the stretch (UUIDs).
  int64_t start_ms = 0;                  // Unix ms.
  int64_t end_ms = 0;
  int64_t minutes = 0;
  bool meeting_first = false;  // The longest application in the stretch was a meeting.

  bool operator==(const Card&) const = default;
};

}  // namespace vemlar::away
