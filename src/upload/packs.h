#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "model/packs_wire.h"
#include "queue/queue.h"

// Screenshot packs: when one is due, which shots share one, and how it is written.
namespace vemlar::upload::packs {

// A queued screenshot with its pictures decoded.
struct PackShot {
  core::Uuid id;
  int64_t captured_at_ms = 0;
  std::optional<int64_t> clock_err_s = {};
  uint8_t display = 0;
  uint32_t width_px = 0;
  uint32_t height_px = 0;
  std::string format = {};
  std::string thumb = {};
  std::string full = {};
  std::optional<std::string> blurred = {};
  std::optional<std::string> label = {};
};

using Pack = std::vector<PackShot>;

// Nothing for a record that cannot travel in a pack: one that is broken or has no thumbnail.
[[nodiscard]] std::optional<PackShot> pack_shot(const queue::QueuedItem& item);

// The server's limits, held to what the agent will keep in memory.
[[nodiscard]] size_t shots_limit(const PacksWire& limits);
[[nodiscard]] uint64_t bytes_limit(const PacksWire& limits);

// Whether the `ready` screenshots are enough, large enough or old enough to be sent.
[[nodiscard]] bool flush_is_due(const queue::KindStats& ready, const PacksWire& limits,
                                uint64_t interval_secs, int64_t now_ms);

// The day at UTC+05:30, counted from 1970. No pack spans two of them.
[[nodiscard]] int64_t ist_date(int64_t unix_ms);

// Puts every shot in exactly one pack, in order of capture. Only a pack of one shot can exceed the
// byte limit.
[[nodiscard]] std::vector<Pack> plan_packs(std::vector<PackShot> shots, const PacksWire& limits);

// The same for the same shots in any order, so that the server knows a pack that it is sent again.
[[nodiscard]] core::Uuid pack_id(const Pack& pack);

// The body of a post to "v1/packs": the manifest's length (32 bits, big-endian), the manifest,
// every thumbnail, every full picture. Nothing when the manifest cannot be written.
[[nodiscard]] std::optional<std::string> frame_pack(const Pack& pack);

}  // namespace vemlar::upload::packs
