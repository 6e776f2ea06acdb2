#include "pipeline/moment.h"

#include <exception>

namespace vemlar::pipeline {
namespace {

// A sensor that is missing or throws is no reading.
template <typename T>
std::optional<T> ask(const std::function<std::optional<T>()>& sensor) {
  if (!sensor) return std::nullopt;
  try {
    return sensor();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A reading in which every sensor failed tells nothing of the screen: it counts as none, so that
// the picture is obscured rather than sent clear.
std::optional<Scene> with_host(std::optional<window::ActiveWindow> foreground,
                               const std::optional<std::string>& url,
                               std::optional<std::vector<screen::ScreenWindow>> windows) {
  if (!foreground && !url && !windows) return std::nullopt;
  Scene scene;
  scene.foreground = std::move(foreground);
  if (url) scene.host = blur::host_of(*url);
  scene.windows = std::move(windows);
  return scene;
}

std::vector<capture::FramePlan> plans_for(const std::optional<blur::BlurList>& list,
                                          const capture::RawFrames& frames,
                                          const std::optional<Scene>& before,
                                          const std::optional<Scene>& after) {
  std::vector<capture::FramePlan> plans;
  plans.reserve(frames.size());
  for (const auto& frame : frames) {
    if (!needs_scenes(list)) {
      plans.emplace_back();
      continue;
    }
    plans.push_back(plan_from_scenes(*list, before, after, frame.bounds, frame.picture.width,
                                     frame.picture.height));
  }
  return plans;
}

core::Task<core::Result<capture::RawFrames, capture::CaptureError>> run_capture(
    core::AsyncRuntime& runtime, const CaptureFunction& capture) {
  using Raw = core::Result<capture::RawFrames, capture::CaptureError>;
  co_return co_await runtime.blocking([&]() -> Raw {
    try {
      return capture();
    } catch (const std::exception& error) {
      return core::fail(capture::CaptureError{capture::CaptureError::Kind::Failed, error.what()});
    }
  });
}

core::Task<CapturedFrames> encode_planned(core::AsyncRuntime& runtime, capture::RawFrames& frames,
                                          std::vector<capture::FramePlan>& plans,
                                          capture::Encoder encoder) {
  co_return co_await runtime.blocking([&]() -> CapturedFrames {
    try {
      return capture::encode_each(std::move(frames), std::move(plans), encoder);
    } catch (const std::exception& error) {
      return core::fail(capture::CaptureError{capture::CaptureError::Kind::Failed, error.what()});
    }
  });
}

}  // namespace

core::Task<std::optional<Scene>> read_scene(core::AsyncRuntime& runtime, const Sensors& sensors) {
  co_return co_await runtime.blocking([&]() -> std::optional<Scene> {
    auto foreground = ask(sensors.foreground);
    const auto url = ask(sensors.url);
    auto windows = ask(sensors.windows);
    return with_host(std::move(foreground), url, std::move(windows));
  });
}

core::Task<std::optional<Scene>> read_scene_live(core::AsyncRuntime& runtime,
                                                 const Sensors& sensors) {
  co_return co_await runtime.blocking([&]() -> std::optional<Scene> {
    auto windows = ask(sensors.windows);
    auto foreground = windows ? ask(sensors.app_identity) : ask(sensors.foreground);
    const auto url = ask(sensors.url);
    return with_host(std::move(foreground), url, std::move(windows));
  });
}

core::Task<CapturedFrames> capture_moment(core::AsyncRuntime& runtime,
                                          const std::optional<blur::BlurList>& list,
                                          const Sensors& sensors, const CaptureFunction& capture) {
  const bool scenes = needs_scenes(list);
  std::optional<Scene> before;
  if (scenes) before = co_await read_scene(runtime, sensors);
  auto frames = co_await run_capture(runtime, capture);
  if (!frames) co_return core::fail(std::move(frames).error());
  std::optional<Scene> after;
  if (scenes) after = co_await read_scene(runtime, sensors);
  auto plans = plans_for(list, *frames, before, after);
  co_return co_await encode_planned(runtime, *frames, plans, capture::encode);
}

core::Task<> refresh_scenes(core::AsyncRuntime& runtime, LiveScenes& scenes,
                            const Sensors& sensors) {
  const int64_t now = runtime.clock().steady_ms();
  if (scenes.newer && scenes.newer_read_ms && now - *scenes.newer_read_ms < LiveScenes::kFreshMs) {
    co_return;
  }
  auto newer = co_await read_scene_live(runtime, sensors);
  scenes.older = std::move(scenes.newer);
  scenes.newer = std::move(newer);
  scenes.newer_read_ms = runtime.clock().steady_ms();
}

core::Task<CapturedFrames> live_moment(core::AsyncRuntime& runtime,
                                       const std::optional<blur::BlurList>& list,
                                       LiveScenes& scenes, const Sensors& sensors,
                                       const CaptureFunction& capture) {
  const bool needed = needs_scenes(list);
  if (needed) co_await refresh_scenes(runtime, scenes, sensors);
  auto frames = co_await run_capture(runtime, capture);
  if (!frames) co_return core::fail(std::move(frames).error());
  auto plans = plans_for(list, *frames, scenes.older, scenes.newer);
  co_return co_await encode_planned(runtime, *frames, plans, capture::encode_live_frame);
}

}  // namespace vemlar::pipeline
