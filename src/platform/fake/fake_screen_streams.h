#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/screen_stream.h"

namespace vemlar::platform {

// Displays that deliver only the frames a test hands them, on the test's own thread.
class FakeScreenStreams final : public ScreenStreams {
 public:
  std::vector<Rect> screens;
  std::string start_error;  // When set, every start fails with it.

  std::vector<Rect> displays() override { return screens; }

  core::Result<std::unique_ptr<ScreenStream>, std::string> start(uint32_t display, uint32_t width,
                                                                 uint32_t height, uint32_t,
                                                                 FrameCallback callback) override {
    if (!start_error.empty()) return core::fail(start_error);
    if (display >= screens.size()) return core::fail(std::string("display not found"));
    std::lock_guard lock(mutex_);
    callbacks_[display] = std::move(callback);
    sizes_[display] = {width, height};
    return std::make_unique<Stream>(*this, display, screens[display]);
  }

  // A frame of the size the stream was started with, every pixel `bgra`.
  FramePtr frame(uint32_t display, uint32_t bgra) {
    std::lock_guard lock(mutex_);
    const auto [w, h] = sizes_.at(display);
    auto f = std::make_shared<StreamFrame>();
    f->width = w;
    f->height = h;
    f->bytes_per_row = size_t{w} * 4;
    f->pixels.resize(f->bytes_per_row * h);
    for (size_t i = 0; i < f->pixels.size(); i += 4)
      for (int c = 0; c < 4; ++c) f->pixels[i + c] = static_cast<uint8_t>(bgra >> (8 * c));
    return f;
  }

  // False when the display is not streaming.
  bool deliver(uint32_t display, FramePtr frame) {
    FrameCallback callback;
    {
      std::lock_guard lock(mutex_);
      const auto it = callbacks_.find(display);
      if (it == callbacks_.end()) return false;
      callback = it->second;
    }
    callback(std::move(frame));
    return true;
  }

  bool streaming(uint32_t display) {
    std::lock_guard lock(mutex_);
    return callbacks_.contains(display);
  }

 private:
  class Stream final : public ScreenStream {
   public:
    Stream(FakeScreenStreams& owner, uint32_t display, Rect bounds)
        : owner_(owner), display_(display), bounds_(bounds) {}
    ~Stream() override {
      std::lock_guard lock(owner_.mutex_);
      owner_.callbacks_.erase(display_);
    }
    Rect bounds() const override { return bounds_; }

   private:
    FakeScreenStreams& owner_;
    uint32_t display_;
    Rect bounds_;
  };

  std::mutex mutex_;
  std::map<uint32_t, FrameCallback> callbacks_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> sizes_;
};

}  // namespace vemlar::platform
