#pragma once

#include "platform/windows.h"

namespace vemlar::platform {

// The windows of the X display, as an EWMH window manager lists them.
class XWindows final : public Windows {
 public:
  core::Result<AppWindow, WindowsError> front() override;
  std::optional<std::vector<AppWindow>> on_screen() override;
  std::vector<AppWindow> applications() override;
  core::Result<WindowCounts, WindowsError> counts() override;
  bool may_capture() override;
};

}  // namespace vemlar::platform
