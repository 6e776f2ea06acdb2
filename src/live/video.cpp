#include "live/video.h"

namespace vemlar::live {

core::Task<std::optional<Video>> start_video(runtime::Application&, upload::DeviceClient&,
                                             VideoRequest, Stats&) {
  co_return std::nullopt;
}

}  // namespace vemlar::live
