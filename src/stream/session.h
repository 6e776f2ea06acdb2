#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "pipeline/frame_plan.h"
#include "pipeline/scene.h"
#include "platform/screen_stream.h"
#include "stream/encode.h"
#include "stream/shared.h"

// The live video of every display: one capture stream and one encoder per display, its masking
// plan, when a frame is encoded, key frames and bitrate, and the hand-over of each sealed frame.
namespace vemlar::stream::session {

struct VideoSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const VideoSize&) const = default;
};
// At most 1280 x 720 keeping the display's shape, each side a multiple of 16 and at least 16.
[[nodiscard]] core::Result<VideoSize, std::string> video_size(double width, double height);
// Each display's share of 1.5 Mbit/s, at least 300 kbit/s.
[[nodiscard]] uint32_t starting_bitrate(size_t displays);
// Each screen's share of a bandwidth estimate, within 300 kbit/s and 4 Mbit/s.
[[nodiscard]] uint32_t screen_bitrate(uint64_t estimate, size_t screens);

// What the session is made with; tests hand in fakes.
struct Devices {
  platform::ScreenStreams& streams;
  encode::EncoderFactory encoders = encode::open_h264;
  const core::Clock& clock = core::system_clock();
};

class VideoSession {
 public:
  static constexpr int64_t kWholeFrameIntervalMs = 200;
  static constexpr int64_t kStillResendMs = 10'000;
  static constexpr uint32_t kFps = 30;

  // Blocks while the captures start. Errors: "no display", "size", "encoder: {stage} {status}",
  // or the capture's own text.
  [[nodiscard]] static core::Result<std::unique_ptr<VideoSession>, std::string> start(
      const std::vector<uint32_t>& displays, std::unique_ptr<rtc::Publisher> publisher,
      e2ee::Sealer sealer, std::optional<record::Recorder> recorder, Devices devices);

  ~VideoSession();
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;

  // Every 200 ms, with one plan per screen; `active` is whether every live banner shows. False
  // once the video cannot go on: the RTC thread stopped or is gone.
  [[nodiscard]] bool tick(std::vector<capture::FramePlan> plans, bool active);
  // Each screen's place on the desktop and its video size, in screen order.
  [[nodiscard]] std::vector<pipeline::DisplayShape> shapes() const;
  [[nodiscard]] const std::shared_ptr<shared::Shared>& shared() const { return shared_; }

  struct State;

 private:
  struct Screen {
    std::unique_ptr<platform::ScreenStream> stream;
    std::shared_ptr<State> state;
    platform::Rect bounds;
    VideoSize size;
  };

  VideoSession(std::shared_ptr<shared::Shared> shared, const core::Clock& clock)
      : shared_(std::move(shared)), clock_(clock) {}

  std::vector<Screen> screens_;
  std::shared_ptr<shared::Shared> shared_;
  const core::Clock& clock_;
};

}  // namespace vemlar::stream::session
