#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "core/task.h"
#include "model/blur.h"
#include "pipeline/capture.h"
#include "pipeline/scene.h"
#include "pipeline/sensors.h"

namespace vemlar::pipeline {

// What is on screen for a screenshot: the front window with its title, the front tab's page host,
// then the windows. None when the reading failed, or when every sensor gave nothing.
[[nodiscard]] core::Task<std::optional<Scene>> read_scene(core::AsyncRuntime& runtime,
                                                          const Sensors& sensors);

// The same for live views, which read it several times a second: the windows first, and the
// front window's title only when there is no window list to plan from.
[[nodiscard]] core::Task<std::optional<Scene>> read_scene_live(core::AsyncRuntime& runtime,
                                                               const Sensors& sensors);

using CaptureFunction = std::function<core::Result<capture::RawFrames, capture::CaptureError>()>;
using CapturedFrames = core::Result<std::vector<capture::CapturedFrame>, capture::CaptureError>;

// Every display's screenshot, blurred by the scenes read just before and just after it.
[[nodiscard]] core::Task<CapturedFrames> capture_moment(core::AsyncRuntime& runtime,
                                                        const std::optional<blur::BlurList>& list,
                                                        const Sensors& sensors,
                                                        const CaptureFunction& capture);

// A live session's last two scenes. The newer one is read again once it is this old.
struct LiveScenes {
  static constexpr int64_t kFreshMs = 200;

  std::optional<Scene> older;
  std::optional<Scene> newer;
  std::optional<int64_t> newer_read_ms;  // Steady time; none before the first reading.
};

// Reads the newer scene again when it is missing or stale; the one it replaces becomes the older.
[[nodiscard]] core::Task<> refresh_scenes(core::AsyncRuntime& runtime, LiveScenes& scenes,
                                          const Sensors& sensors);

// Every display's live picture, blurred by the session's two scenes.
[[nodiscard]] core::Task<CapturedFrames> live_moment(core::AsyncRuntime& runtime,
                                                     const std::optional<blur::BlurList>& list,
                                                     LiveScenes& scenes, const Sensors& sensors,
                                                     const CaptureFunction& capture);

}  // namespace vemlar::pipeline
