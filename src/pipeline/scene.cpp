#include "pipeline/scene.h"

namespace vemlar::pipeline {

using capture::FramePlan;

bool needs_scenes(const std::optional<blur::BlurList>& list) {
  return list && (list->everything || !list->groups.empty());
}

FramePlan plan_frame(const blur::BlurList& list, const Scene& scene,
                     const std::optional<screen::Rect>& display, uint32_t width, uint32_t height) {
  if (list.everything) return {FramePlan::Whole{"custom"}};
  if (scene.windows && display) {
    std::optional<std::string> front_app;
    if (scene.foreground) front_app = scene.foreground->app_name;
    const auto numbers = blur::window_reasons(list, *scene.windows, front_app, scene.host);
    screen::Mask mask = screen::paint(*display, width, height, *scene.windows, numbers);
    uint8_t smallest = 0;
    for (const uint8_t byte : mask.bytes) {
      if (byte != 0 && (smallest == 0 || byte < smallest)) smallest = byte;
    }
    auto reason = list.reason_numbered(smallest);
    if (!reason) return {FramePlan::Clear{}};
    return {FramePlan::Masked{std::move(mask.bytes), width, height, std::move(*reason)}};
  }
  std::optional<std::string> app;
  std::optional<std::string> title;
  bool browser = false;
  if (scene.foreground) {
    app = scene.foreground->app_name;
    title = scene.foreground->title;
    browser = blur::is_browser(scene.foreground->app_name, scene.foreground->bundle_id);
  }
  auto reason = blur::should_blur(list, app, scene.host, title, browser);
  if (!reason) return {FramePlan::Clear{}};
  return {FramePlan::Whole{std::move(*reason)}};
}

FramePlan plan_from_scenes(const blur::BlurList& list, const std::optional<Scene>& before,
                           const std::optional<Scene>& after,
                           const std::optional<screen::Rect>& display, uint32_t width,
                           uint32_t height) {
  if (!before && !after) return {FramePlan::Whole{"custom"}};
  const auto plan = [&](const std::optional<Scene>& scene) {
    return scene ? plan_frame(list, *scene, display, width, height) : FramePlan{};
  };
  return FramePlan::merge(plan(before), plan(after));
}

std::vector<FramePlan> video_plans(const blur::BlurList& list, const std::optional<Scene>& older,
                                   const std::optional<Scene>& newer,
                                   const std::vector<DisplayShape>& shapes) {
  std::vector<FramePlan> plans;
  plans.reserve(shapes.size());
  for (const auto& shape : shapes) {
    plans.push_back(plan_from_scenes(list, older, newer, shape.bounds, shape.width, shape.height));
  }
  return plans;
}

}  // namespace vemlar::pipeline
