#pragma once

#include <memory>
#include <mutex>

#include "pipeline/pipeline.h"
#include "platform/windows.h"

namespace vemlar::runtime {

// Screenshots of the X displays, labelled by the text read in them. It must outlive the cameras
// it hands out.
class DesktopCamera {
 public:
  DesktopCamera();
  ~DesktopCamera();
  DesktopCamera(const DesktopCamera&) = delete;
  DesktopCamera& operator=(const DesktopCamera&) = delete;

  // `windows` tells whether the screen may be recorded; it must outlive the camera too.
  [[nodiscard]] pipeline::Camera camera(platform::Windows& windows);

 private:
  struct Backends;
  // Made at the first picture: an agent that never takes one never touches them.
  Backends& backends();

  std::once_flag made_;
  std::unique_ptr<Backends> backends_;
};

}  // namespace vemlar::runtime
