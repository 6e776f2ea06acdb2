#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/screen_capture.h"

namespace vemlar::platform {

// Displays with pictures the test chose; a display without one fails with "no picture".
class FakeScreenCapture final : public ScreenCapture {
 public:
  std::vector<Rect> displays() override {
    const std::lock_guard lock(mutex_);
    std::vector<Rect> out;
    for (const auto& display : screens) out.push_back(display.area);
    return out;
  }

  core::Result<ScreenImage, std::string> grab(const Rect& area) override {
    const std::lock_guard lock(mutex_);
    ++grabs;
    for (const auto& display : screens) {
      if (display.area == area && display.image) return *display.image;
    }
    return core::fail(std::string("no picture"));
  }

  // Changes a display's picture while the capture may be reading it from another thread.
  void set_image(size_t display, std::optional<ScreenImage> image) {
    const std::lock_guard lock(mutex_);
    screens.at(display).image = std::move(image);
  }

  // A picture of one colour, as X hands it over.
  static ScreenImage even(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    ScreenImage image{width, height, width * 4, 32, 8, true, {}};
    image.data.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.data.size(); i += 4) {
      image.data[i] = b;
      image.data[i + 1] = g;
      image.data[i + 2] = r;
    }
    return image;
  }

  struct Screen {
    Rect area;
    std::optional<ScreenImage> image;
  };
  std::vector<Screen> screens;
  int grabs = 0;

 private:
  std::mutex mutex_;
};

}  // namespace vemlar::platform
