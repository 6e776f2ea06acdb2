#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/usb_devices.h"

namespace vemlar::platform {

// The devices that the test attaches; a failure set by the test answers the next listings.
class FakeUsbDevices final : public UsbDevices {
 public:
  core::Result<std::vector<UsbDeviceInfo>, UsbListError> list() override {
    const std::lock_guard lock(mutex_);
    ++listings_;
    if (failure_) return core::fail(*failure_);
    return attached_;
  }

  void attach(std::vector<UsbDeviceInfo> devices) {
    const std::lock_guard lock(mutex_);
    attached_ = std::move(devices);
  }
  void fail(std::optional<UsbListError> failure) {
    const std::lock_guard lock(mutex_);
    failure_ = failure;
  }
  [[nodiscard]] int listings() const {
    const std::lock_guard lock(mutex_);
    return listings_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<UsbDeviceInfo> attached_;
  std::optional<UsbListError> failure_;
  int listings_ = 0;
};

}  // namespace vemlar::platform
