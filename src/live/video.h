#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/task.h"
#include "live/session.h"
#include "platform/screen_stream.h"
#include "runtime/application.h"
#include "stream/e2ee.h"
#include "stream/publisher.h"
#include "stream/record.h"
#include "stream/session.h"
#include "upload/client.h"

namespace vemlar::live {

// The remote input of a control session, as the loop sees it.
class RemoteInput {
 public:
  enum class Ended { ViewerLeft, Refused };
  virtual ~RemoteInput() = default;
  // Nothing while it runs.
  [[nodiscard]] virtual std::optional<Ended> ended() = 0;
  // Ends it and waits until it has ended.
  virtual void stop() = 0;
  // Characters of the viewer's text that this desktop could not type; final once stopped.
  [[nodiscard]] virtual uint64_t untyped() = 0;
};

// A session's video, and for remote control its input once that has started.
// A control session's data channel "control" and the keys of its envelopes.
struct ControlChannel {
  stream::rtc::Control control;
  std::unique_ptr<stream::e2ee::ControlKeys> keys;
};

struct Video {
  std::unique_ptr<stream::session::VideoSession> session;
  std::optional<ControlChannel> channel;  // Control sessions only.
  std::unique_ptr<RemoteInput> input;
};

struct VideoRequest {
  std::string view_id;
  bool control = false;
  std::optional<stream::record::ChunkSender> chunks;  // A recorded session's.
  // The screens' live video; without it there is no video.
  std::shared_ptr<platform::ScreenStreams> streams;
  // Whether plain UDP reaches the outside; the STUN probe unless a test says otherwise.
  std::function<bool()> probe;
};

// How long the setup waits for each thing.
inline constexpr int64_t kKeyDeadlineMs = 10'000;
inline constexpr int64_t kKeyRetryMs = 500;
inline constexpr std::chrono::milliseconds kProbeTimeout{1500};
inline constexpr std::chrono::milliseconds kRelayDeadline{5000};
inline constexpr std::chrono::milliseconds kConnectedWait{5000};
inline constexpr std::chrono::milliseconds kEventsEvery{50};
inline constexpr std::chrono::milliseconds kRenegotiateWait{5000};

// Signals over the relay and starts the video of every display. Nothing when it does not come up;
// "step" in the statistics then says where it stopped. A view then runs on pictures, and a
// control session ends "capture_failed".
[[nodiscard]] core::Task<std::optional<Video>> start_video(runtime::Application& app,
                                                           upload::DeviceClient& client,
                                                           VideoRequest request, Stats& stats);

// The same publisher once it reports Connected (other events are dropped), or nothing after
// `wait` (the publisher is then dropped, which stops its thread). Blocks.
[[nodiscard]] std::unique_ptr<stream::rtc::Publisher> connected(
    std::unique_ptr<stream::rtc::Publisher> publisher,
    std::chrono::milliseconds wait = kConnectedWait);

// Exchanges the viewer's data-channel offer and our answer over the relay, then asks the RTC
// thread to open "control". Nothing when any of it fails.
[[nodiscard]] core::Task<std::optional<stream::rtc::Control>> open_channel(
    runtime::Application& app, upload::DeviceClient& client, std::string view_id,
    stream::rtc::Publisher& publisher);

}  // namespace vemlar::live
