#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "stream/e2ee.h"
#include "stream/publisher.h"
#include "stream/record.h"

// What every screen's capture thread and the live-session loop share: the publisher, the video's
// sealer (one counter for all screens), the counts and the optional recorder.
namespace vemlar::stream::shared {

struct Counts {
  uint64_t sent = 0;
  uint64_t dropped = 0;
  uint64_t bitrate_min = 0;
  uint64_t bitrate_max = 0;
  uint64_t bitrate_last = 0;
  bool operator==(const Counts&) const = default;
};

class Shared {
 public:
  Shared(std::unique_ptr<rtc::Publisher> publisher, e2ee::Sealer sealer,
         std::optional<record::Recorder> recorder);
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Records the frame as encoded, seals it and queues it on the screen's track. Takes the
  // recorder, sealer and counts locks one after another, never two at once. `grabbed_at_ns`
  // (steady clock) is when the capture of the picture began, for the frame times.
  void publish(size_t screen, bool key_frame, std::span<const uint8_t> frame,
               int64_t grabbed_at_ns = 0);
  void note_bitrate(uint64_t bits_per_second);
  // Whether the recorder needs a key frame from this screen to begin or cut a chunk.
  [[nodiscard]] bool wants_keyframe(size_t screen);
  // Offers the last chunks and drops the recorder, which closes the chunk channel. True without a
  // recorder; false when a last chunk was refused.
  [[nodiscard]] bool finish_recording();
  [[nodiscard]] bool recording_failed();
  [[nodiscard]] Counts counts();

  rtc::Publisher& publisher() { return *publisher_; }

 private:
  std::unique_ptr<rtc::Publisher> publisher_;
  std::mutex sealer_mutex_;
  e2ee::Sealer sealer_;
  std::mutex counts_mutex_;
  Counts counts_;
  std::mutex recorder_mutex_;
  std::optional<record::Recorder> recorder_;
};

}  // namespace vemlar::stream::shared
