#include "stream/publisher.h"

namespace vemlar::stream::rtc {

std::pair<std::unique_ptr<Publisher>, PublisherLink> Publisher::make(
    size_t tracks, std::function<void()> on_drop, std::optional<Control> control,
    std::function<void()> on_frame) {
  std::unique_ptr<Publisher> publisher(new Publisher());
  PublisherLink link;
  for (size_t i = 0; i < tracks; ++i)
    link.frames.push_back(std::make_shared<Channel<std::vector<uint8_t>>>(kFrameDepth));
  link.events = std::make_shared<Channel<PubEvent>>(kEventDepth);
  link.thread_gone = std::make_shared<std::atomic<bool>>(false);
  publisher->frames_ = link.frames;
  publisher->events_ = link.events;
  publisher->thread_gone_ = link.thread_gone;
  publisher->on_drop_ = std::move(on_drop);
  publisher->on_frame_ = std::move(on_frame);
  publisher->control_ = std::move(control);
  return {std::move(publisher), std::move(link)};
}

Publisher::~Publisher() {
  if (on_drop_) on_drop_();
  for (auto& queue : frames_) queue->close();
}

bool Publisher::try_send(size_t track, std::vector<uint8_t> frame) {
  if (track >= frames_.size()) return false;
  if (!frames_[track]->try_push(std::move(frame))) return false;
  if (on_frame_) on_frame_();
  return true;
}

std::vector<PubEvent> Publisher::drain_events() {
  std::vector<PubEvent> drained;
  if (!events_) return drained;
  std::lock_guard lock(events_mutex_);
  while (auto event = events_->try_pop()) drained.push_back(std::move(*event));
  return drained;
}

}  // namespace vemlar::stream::rtc
