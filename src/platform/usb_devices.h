#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vemlar::platform {

// One USB device attached to the computer, as the system describes it.
struct UsbDeviceInfo {
  // Its place in the USB tree: the bus in the top byte, then one nibble per port from the root.
  std::optional<uint32_t> location;
  std::optional<uint32_t> vendor;
  std::optional<uint32_t> product;
  std::optional<uint32_t> device_class;
  std::optional<std::string> product_name;  // As the device gives them, untidied.
  std::optional<std::string> maker;
  bool has_disk = false;   // A disk (a block device) hangs below it.
  bool hid_input = false;  // It is, or holds, a keyboard, mouse, touchpad or pointing stick.

  bool operator==(const UsbDeviceInfo&) const = default;
};

enum class UsbListError : uint8_t {
  Unavailable,  // The device manager could not be reached.
  ScanFailed,
};

[[nodiscard]] std::string_view text(UsbListError error);

// The USB devices attached now. Blocking; thread-safe.
class UsbDevices {
 public:
  virtual ~UsbDevices() = default;
  // Every attached device, the hubs included, in the system's order.
  [[nodiscard]] virtual core::Result<std::vector<UsbDeviceInfo>, UsbListError> list() = 0;
};

}  // namespace vemlar::platform
