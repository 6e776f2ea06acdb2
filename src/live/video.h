#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/task.h"
#include "live/session.h"
#include "runtime/application.h"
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
};

// A session's video, and for remote control its input once that has started.
struct Video {
  std::unique_ptr<stream::session::VideoSession> session;
  std::unique_ptr<RemoteInput> input;
};

struct VideoRequest {
  std::string view_id;
  bool control = false;
  std::optional<stream::record::ChunkSender> chunks;  // A recorded session's.
};

// Signals over the relay and starts the video of every display. Nothing when it does not come up,
// and for now always nothing: views then run on pictures, and control ends "capture_failed".
[[nodiscard]] core::Task<std::optional<Video>> start_video(runtime::Application& app,
                                                           upload::DeviceClient& client,
                                                           VideoRequest request, Stats& stats);

}  // namespace vemlar::live
