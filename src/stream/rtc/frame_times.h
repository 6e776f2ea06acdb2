#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Where each live frame's time went, for the glass-to-glass benchmark: when VEMLAR_FRAME_TIMES
// names a file, the agent appends one line as each sealed frame is queued for its track
// ("e screen id grabbed encoded", the grab began and the encode ended) and one as the frame's
// last packet leaves ("o track id sent"). Times are wall-clock microseconds since 1970; `id`
// names a sealed frame on both sides. Without the variable nothing is written or computed.
namespace vemlar::stream::rtc::frame_times {

[[nodiscard]] bool enabled();
// A name for a sealed frame: a hash of its last bytes, which hold its GCM tag.
[[nodiscard]] uint64_t id(std::span<const uint8_t> sealed);
// Steady-clock nanoseconds, as `platform::StreamFrame::grabbed_at_ns` counts them.
[[nodiscard]] int64_t steady_now_ns();
void queued(size_t screen, uint64_t id, int64_t grabbed_ns, int64_t encoded_ns);
void sent(size_t track, uint64_t id, int64_t sent_ns);

}  // namespace vemlar::stream::rtc::frame_times
