#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/blur.h"
#include "model/screen.h"
#include "pipeline/frame_plan.h"
#include "pipeline/window.h"

namespace vemlar::pipeline {

// What is on screen at one moment.
struct Scene {
  std::optional<window::ActiveWindow> foreground;
  std::optional<std::string> host;  // Of the front browser tab's page.
  std::optional<std::vector<screen::ScreenWindow>> windows;  // Front to back.

  bool operator==(const Scene&) const = default;
};

// Whether pictures must be planned from scenes at all.
[[nodiscard]] bool needs_scenes(const std::optional<blur::BlurList>& list);

// The plan of one display from one scene: a mask of the blurred windows when the windows and the
// display's place are known, else the front window decides for the whole picture.
[[nodiscard]] capture::FramePlan plan_frame(const blur::BlurList& list, const Scene& scene,
                                            const std::optional<screen::Rect>& display,
                                            uint32_t width, uint32_t height);

// The plan from the scenes before and after a picture: what either of them obscures. With neither
// scene read nothing is known of the screen, so the whole picture is obscured.
[[nodiscard]] capture::FramePlan plan_from_scenes(const blur::BlurList& list,
                                                  const std::optional<Scene>& before,
                                                  const std::optional<Scene>& after,
                                                  const std::optional<screen::Rect>& display,
                                                  uint32_t width, uint32_t height);

// A live video's display: where it is and the size of its frames.
struct DisplayShape {
  std::optional<screen::Rect> bounds;
  uint32_t width = 0;
  uint32_t height = 0;
};

// One plan per display, from the live session's older and newer scenes.
[[nodiscard]] std::vector<capture::FramePlan> video_plans(const blur::BlurList& list,
                                                          const std::optional<Scene>& older,
                                                          const std::optional<Scene>& newer,
                                                          const std::vector<DisplayShape>& shapes);

}  // namespace vemlar::pipeline
