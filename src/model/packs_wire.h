#pragma once

#include <cstdint>

namespace vemlar::upload {

// The limits of a screenshot pack, as the server states them in its consent answer.
struct PacksWire {
  uint64_t max_bytes = 0;
  uint32_t max_shots = 0;
  uint32_t thumb_width = 0;
  uint64_t flush_seconds = 0;

  bool operator==(const PacksWire&) const = default;
};

}  // namespace vemlar::upload
