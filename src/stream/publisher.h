#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "stream/rtc/control.h"

// The seam between the live video and the RTC thread that carries it: one bounded frame queue per
// track, the RTC thread's events, and whether that thread has gone.
namespace vemlar::stream::rtc {

namespace event {
struct Connected {};
struct Keyframe {
  size_t screen = 0;
};
struct Bitrate {
  uint64_t bits_per_second = 0;
};
// The last event of the RTC thread: "stopped" after an orderly end, "lost" after a failure.
struct Stopped {
  std::string reason;
};
struct ChannelOpen {
  std::string label;
};
}  // namespace event
using PubEvent = std::variant<event::Connected, event::Keyframe, event::Bitrate, event::Stopped,
                              event::ChannelOpen>;

inline constexpr size_t kFrameDepth = 2;
inline constexpr size_t kEventDepth = 64;

// The RTC thread's side: what it takes frames from and reports on.
struct PublisherLink {
  std::vector<std::shared_ptr<Channel<std::vector<uint8_t>>>> frames;
  std::shared_ptr<Channel<PubEvent>> events;
  std::shared_ptr<std::atomic<bool>> thread_gone;
};

// The video's side. Dropping it runs `on_drop` (the RTC thread's stop and join) and closes the
// frame queues.
class Publisher {
 public:
  // Queues for `tracks` tracks; the link goes to the RTC thread. `on_frame` runs after each frame
  // queued, to wake that thread.
  static std::pair<std::unique_ptr<Publisher>, PublisherLink> make(
      size_t tracks, std::function<void()> on_drop = {}, std::optional<Control> control = {},
      std::function<void()> on_frame = {});

  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;
  ~Publisher();

  size_t tracks() const { return frames_.size(); }
  // False when the track's queue is full or closed, or there is no such track.
  [[nodiscard]] bool try_send(size_t track, std::vector<uint8_t> frame);
  [[nodiscard]] std::vector<PubEvent> drain_events();
  // Set once the RTC thread has ended, whether or not its Stopped event found room.
  [[nodiscard]] bool thread_gone() const { return thread_gone_ && thread_gone_->load(); }
  // The command handle of the RTC thread (a handle that reaches nothing when made without one).
  [[nodiscard]] Control control() const { return control_.value_or(Control{}); }

 private:
  Publisher() = default;

  std::vector<std::shared_ptr<Channel<std::vector<uint8_t>>>> frames_;
  std::shared_ptr<Channel<PubEvent>> events_;
  std::mutex events_mutex_;  // the event receiver's own lock
  std::shared_ptr<std::atomic<bool>> thread_gone_;
  std::function<void()> on_drop_;
  std::function<void()> on_frame_;
  std::optional<Control> control_;
};

}  // namespace vemlar::stream::rtc
