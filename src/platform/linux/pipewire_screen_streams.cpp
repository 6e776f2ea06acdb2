#include "platform/linux/pipewire_screen_streams.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/linux/pipewire_cast.h"
#include "platform/linux/x11_screen_streams.h"

namespace vemlar::platform {
namespace {

using Clock = CastReader::Clock;

class PipeWireStream final : public PipeWireScreenStream {
 public:
  PipeWireStream(std::shared_ptr<CastReader> reader, size_t index, Rect bounds, uint32_t width,
                 uint32_t height, uint32_t fps, FrameCallback callback)
      : reader_(std::move(reader)),
        index_(index),
        bounds_(bounds),
        width_(width),
        height_(height),
        interval_(std::chrono::microseconds(1'000'000 / std::max<uint32_t>(fps, 1))),
        handoff_(std::move(callback)) {}

  ~PipeWireStream() override {
    {
      const std::lock_guard lock(mutex_);
      stop_.store(true);
    }
    woken_.notify_all();
    reader_->wake_all();
    if (thread_.joinable()) thread_.join();
    // The reading has stopped; the callback in progress, if any, ends before the stream is gone.
    handoff_.stop();
  }

  Rect bounds() const override { return bounds_; }

  std::optional<std::string> ended() const override {
    const std::lock_guard lock(mutex_);
    return ended_;
  }

  // Gives the start's error, or nothing once the first frame is delivered.
  std::optional<std::string> run() {
    std::promise<std::optional<std::string>> started;
    auto answer = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { body(started); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return std::string("start: timed out");
    }
    return answer.get();
  }

 private:
  // Sleeps until `until` or the stop; false on the stop.
  bool sleep_until(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    return !woken_.wait_until(lock, until, [&] { return stop_.load(); });
  }

  void body(std::promise<std::optional<std::string>>& started) {
    pthread_setname_np(pthread_self(), "vemlar-live-cap");
    bool answered = false;
    // One being scaled, one waiting for the callback, one in it, and what the callback keeps (the
    // last frame sent and one not yet sent).
    std::array<FramePtr, 5> pool;
    for (auto& frame : pool) {
      frame = std::make_shared<StreamFrame>();
      frame->width = width_;
      frame->height = height_;
      frame->bytes_per_row = size_t{width_} * 4;
      frame->pixels.resize(frame->bytes_per_row * height_);
    }
    uint64_t seen = 0;
    auto next = Clock::now();
    while (!stop_.load()) {
      // Waits for a change without end: a still screen sends nothing.
      auto view = reader_->wait(index_, seen, Clock::now() + std::chrono::hours(24), &stop_);
      if (view && Clock::now() < next) {
        // At most fps frames: the newest picture once the interval is over.
        if (!sleep_until(next)) break;
        view = reader_->wait(index_, seen, Clock::now(), &stop_);
      }
      if (stop_.load()) break;
      if (!view) {
        {
          const std::lock_guard lock(mutex_);
          ended_ = view.error();
        }
        core::log("the live video of the display at {},{} stopped: {}", bounds_.position.x,
                  bounds_.position.y, view.error());
        if (!answered) started.set_value("start: " + view.error());
        answered = true;
        break;
      }
      FramePtr* free_frame = nullptr;
      for (auto& frame : pool) {
        if (frame.use_count() == 1) free_frame = &frame;
      }
      if (free_frame == nullptr) {
        // Every frame still held: try again a little later.
        next = Clock::now() + interval_ / 4;
        continue;
      }
      next = Clock::now() + interval_;
      seen = view->sequence;
      const CastPicture& picture = *view->picture;
      StreamFrame& out = **free_frame;
      out.grabbed_at_ns = picture.received_ns;
      scale_opaque(picture.pixels.data(), size_t{picture.width} * 4, picture.width, picture.height,
                   out);
      if (const auto& cursor = view->cursor; cursor && !cursor->hidden) {
        blend_cursor(out.pixels.data(), width_, height_, out.bytes_per_row, cursor->argb.data(),
                     cursor->width, cursor->height, cursor->x, cursor->y,
                     static_cast<double>(width_) / picture.width,
                     static_cast<double>(height_) / picture.height);
      }
      // Let go before the callback may keep the frame.
      view = core::fail(std::string());
      if (!answered) {
        started.set_value(std::nullopt);
        answered = true;
      }
      handoff_.offer(*free_frame);
    }
    if (!answered) started.set_value(std::string("start: stopped"));
  }

  const std::shared_ptr<CastReader> reader_;
  const size_t index_;
  const Rect bounds_;
  const uint32_t width_;
  const uint32_t height_;
  const std::chrono::microseconds interval_;
  FrameHandoff handoff_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<bool> stop_{false};
  std::optional<std::string> ended_;
  std::thread thread_;
};

}  // namespace

PipeWireScreenStreams::PipeWireScreenStreams(std::shared_ptr<CastSource> source)
    : source_(std::move(source)) {}

std::vector<Rect> PipeWireScreenStreams::displays() { return xwayland_.displays(); }

core::Result<std::unique_ptr<ScreenStream>, std::string> PipeWireScreenStreams::start(
    uint32_t display, uint32_t width, uint32_t height, uint32_t fps, FrameCallback callback) {
  const std::vector<Rect> listed = displays();
  if (display >= listed.size() || width == 0 || height == 0)
    return core::fail(std::string("display not found"));
  auto session = source_->open();
  if (!session) return core::fail("start: " + session.error());
  auto reader = CastReader::of(std::move(*session));
  if (!reader) return core::fail("start: " + reader.error());
  const auto index = (*reader)->find(listed[display]);
  if (!index) return core::fail(std::string("display not found"));
  auto stream = std::make_unique<PipeWireStream>(std::move(*reader), *index, listed[display], width,
                                                 height, fps, std::move(callback));
  if (auto error = stream->run()) return core::fail(*error);
  return std::unique_ptr<ScreenStream>(std::move(stream));
}

}  // namespace vemlar::platform
