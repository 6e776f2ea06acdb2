#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/usb_devices.h"

namespace vemlar::platform {

// A USB device's sysfs attributes as udev gives them, each absent when the device has none.
struct UsbAttributes {
  std::optional<std::string> id_vendor;     // "046d"
  std::optional<std::string> id_product;    // "c52b"
  std::optional<std::string> device_class;  // bDeviceClass: "09"
  std::optional<std::string> product;
  std::optional<std::string> manufacturer;
  std::optional<std::string> busnum;   // "3"
  std::optional<std::string> devpath;  // The ports from the root hub: "1.4.2"; "0" for the hub.
  bool has_disk = false;
  bool hid_input = false;
};

// A number that the kernel writes in hexadecimal, at most `digits` of them; none for anything else.
[[nodiscard]] std::optional<uint32_t> sysfs_hex(std::string_view text, size_t digits);

// Bus and ports packed with the bus in the top byte and one nibble per port, the first port
// highest. None when either does not read, or for more than the six ports that fit.
[[nodiscard]] std::optional<uint32_t> usb_location(std::string_view busnum,
                                                   std::string_view devpath);

// Attributes that do not read are left out, never guessed.
[[nodiscard]] UsbDeviceInfo read_usb_attributes(const UsbAttributes& attributes);

}  // namespace vemlar::platform
