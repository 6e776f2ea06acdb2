#pragma once

#include <memory>

#include "platform/usb_devices.h"
#include "runtime/application.h"

namespace vemlar::runtime {

// The devices that the USB watch lists: registered as application state by the assembly that
// picks the backends. Without them there is no watch.
using UsbDevicesHandle = std::shared_ptr<platform::UsbDevices>;

// Starts the USB watch on the application's queue, gate and session. Like the capture loop it runs
// whether or not the computer is enrolled, and for as long as the agent does.
void start_usb_watch(Application& app);

}  // namespace vemlar::runtime
