#include "stream/shared.h"

#include <algorithm>

#include "stream/rtc/frame_times.h"

namespace vemlar::stream::shared {

Shared::Shared(std::unique_ptr<rtc::Publisher> publisher, e2ee::Sealer sealer,
               std::optional<record::Recorder> recorder)
    : publisher_(std::move(publisher)),
      sealer_(std::move(sealer)),
      recorder_(std::move(recorder)) {}

void Shared::publish(size_t screen, bool key_frame, std::span<const uint8_t> frame,
                     int64_t grabbed_at_ns) {
  const bool timed = rtc::frame_times::enabled();
  const int64_t encoded_at_ns = timed ? rtc::frame_times::steady_now_ns() : 0;
  {
    std::lock_guard lock(recorder_mutex_);
    if (recorder_) recorder_->frame(screen, key_frame, frame);
  }
  e2ee::Result<e2ee::Bytes> sealed = core::fail(e2ee::CryptoError::OpenSsl);
  {
    std::lock_guard lock(sealer_mutex_);
    sealed = sealer_.seal_frame(frame, 4);
  }
  if (!sealed) return;  // nothing is counted
  const uint64_t id = timed ? rtc::frame_times::id(*sealed) : 0;
  const bool sent = publisher_->try_send(screen, std::move(*sealed));
  if (timed && sent) rtc::frame_times::queued(screen, id, grabbed_at_ns, encoded_at_ns);
  std::lock_guard lock(counts_mutex_);
  ++(sent ? counts_.sent : counts_.dropped);
}

void Shared::note_bitrate(uint64_t bits_per_second) {
  std::lock_guard lock(counts_mutex_);
  if (counts_.bitrate_min == 0 || bits_per_second < counts_.bitrate_min)
    counts_.bitrate_min = bits_per_second;
  counts_.bitrate_max = std::max(counts_.bitrate_max, bits_per_second);
  counts_.bitrate_last = bits_per_second;
}

bool Shared::wants_keyframe(size_t screen) {
  std::lock_guard lock(recorder_mutex_);
  return recorder_ && recorder_->wants_keyframe(screen);
}

bool Shared::finish_recording() {
  std::unique_lock lock(recorder_mutex_);
  if (!recorder_) return true;
  std::optional<record::Recorder> taken(std::move(recorder_));
  recorder_.reset();
  lock.unlock();
  // Dropping it at the end closes the channel: the consumer then knows the recording is whole.
  return taken->finish();
}

bool Shared::recording_failed() {
  std::lock_guard lock(recorder_mutex_);
  return recorder_ && recorder_->failed();
}

Counts Shared::counts() {
  std::lock_guard lock(counts_mutex_);
  return counts_;
}

}  // namespace vemlar::stream::shared
