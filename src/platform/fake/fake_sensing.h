#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sensing.h"

// Scriptable stand-ins for the desktop's windows, input, lock screen and browsers.
namespace vemlar::platform {

class FakeWindows final : public Windows {
 public:
  core::Result<AppWindow, WindowsError> front() override {
    if (error) return core::fail(*error);
    if (shown.empty()) return core::fail(WindowsError::NoActiveWindow);
    return shown.front();
  }
  std::optional<std::vector<AppWindow>> on_screen() override {
    if (error == WindowsError::NoDisplay) return std::nullopt;
    return shown;
  }
  std::vector<AppWindow> applications() override { return shown; }
  core::Result<WindowCounts, WindowsError> counts() override {
    if (error) return core::fail(*error);
    return window_counts;
  }
  bool may_capture() override { return capture_permitted; }
  bool may_read_titles() override { return titles_told.value_or(capture_permitted); }

  std::vector<AppWindow> shown;  // Front to back; the first is in front.
  std::optional<WindowsError> error;
  WindowCounts window_counts;
  bool capture_permitted = true;
  std::optional<bool> titles_told;  // None: as capture_permitted.
};

class FakeInputIdle final : public InputIdle {
 public:
  core::Result<std::chrono::milliseconds, std::string> idle_time() override { return reading; }
  core::Result<std::chrono::milliseconds, std::string> reading = std::chrono::milliseconds(0);
};

class FakeScreenLock final : public ScreenLock {
 public:
  bool locked() override { return is_locked; }
  bool is_locked = false;
};

class FakeBrowsers final : public Browsers {
 public:
  core::Result<std::string, PageError> page_address(int pid, std::string_view,
                                                    std::chrono::milliseconds, Patience) override {
    const std::lock_guard lock(mutex_);
    asked.push_back(pid);
    const auto found = pages.find(pid);
    if (found == pages.end()) return core::fail(PageError::NoDocument);
    return found->second;
  }
  bool enable_accessibility() override {
    const std::lock_guard lock(mutex_);
    ++enabled;
    return true;
  }

  std::map<int, core::Result<std::string, PageError>> pages;  // By process.
  std::vector<int> asked;
  int enabled = 0;

 private:
  std::mutex mutex_;
};

// All four, for an application on fakes.
struct FakeSensing {
  FakeWindows windows;
  FakeInputIdle idle;
  FakeScreenLock screen_lock;
  FakeBrowsers browsers;
  std::string description = "x11 idle=xscreensaver lock=logind";

  Sensing sensing() {
    return {windows, idle, screen_lock, browsers, [this] { return description; }};
  }
};

}  // namespace vemlar::platform
