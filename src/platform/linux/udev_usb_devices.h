#pragma once

#include "platform/usb_devices.h"

namespace vemlar::platform {

// The USB devices that udev knows, read from sysfs and udev's own records.
class UdevUsbDevices final : public UsbDevices {
 public:
  core::Result<std::vector<UsbDeviceInfo>, UsbListError> list() override;
};

}  // namespace vemlar::platform
