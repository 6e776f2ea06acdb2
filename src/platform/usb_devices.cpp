#include "platform/usb_devices.h"

namespace vemlar::platform {

std::string_view text(UsbListError error) {
  switch (error) {
    case UsbListError::Unavailable:
      return "the device manager is unavailable";
    case UsbListError::ScanFailed:
      return "the USB devices could not be listed";
  }
  return "the USB devices could not be listed";
}

}  // namespace vemlar::platform
