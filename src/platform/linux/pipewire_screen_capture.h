#pragma once

#include <memory>
#include <mutex>

#include "core/clock.h"
#include "platform/linux/screen_cast.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/screen_capture.h"

namespace vemlar::platform {

class CastReader;

// Still pictures of the monitors of a screen cast (GNOME's Wayland desktop, where X sees a black
// root). A grab opens the cast, or shares the one that is open, and takes the monitor's latest
// picture from its stream; the cast stays open for kLinger after the last grab, so that a
// screenshot moment, which grabs every monitor in turn, opens it once, and the desktop's sharing
// indicator does not stay on all day.
class PipeWireScreenCapture final : public ScreenCapture {
 public:
  static constexpr core::Millis kLinger{1500};

  explicit PipeWireScreenCapture(std::shared_ptr<CastSource> source,
                                 core::Clock& clock = core::system_clock());
  ~PipeWireScreenCapture() override;
  PipeWireScreenCapture(const PipeWireScreenCapture&) = delete;
  PipeWireScreenCapture& operator=(const PipeWireScreenCapture&) = delete;

  // Xwayland's monitors, which lie where the cast's do; without Xwayland those of the last cast.
  // Never opens a cast.
  std::vector<Rect> displays() override;
  core::Result<ScreenImage, std::string> grab(const Rect& display) override;
  // Keeps the largest bytes given back, one lot, for the next grab.
  void recycle(std::vector<uint8_t> bytes) override;

 private:
  struct Held;

  std::shared_ptr<CastSource> source_;
  core::Clock& clock_;
  X11ScreenCapture xwayland_;
  std::shared_ptr<Held> held_;
};

}  // namespace vemlar::platform
