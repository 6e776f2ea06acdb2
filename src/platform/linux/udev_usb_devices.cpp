#include "platform/linux/udev_usb_devices.h"

#include <libudev.h>

#include <array>
#include <memory>
#include <string_view>

#include "platform/linux/usb_attributes.h"

namespace vemlar::platform {
namespace {

struct UdevUnref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using Enumerate = std::unique_ptr<udev_enumerate, UdevUnref>;
using Device = std::unique_ptr<udev_device, UdevUnref>;

// The input kinds that are the person's own typing and pointing; joysticks and game pads are
// devices worth reporting.
constexpr std::array<const char*, 4> kHidInputs = {"ID_INPUT_KEYBOARD", "ID_INPUT_MOUSE",
                                                   "ID_INPUT_TOUCHPAD", "ID_INPUT_POINTINGSTICK"};

std::optional<std::string> attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_set(udev_device* device, const char* property) {
  const char* value = udev_device_get_property_value(device, property);
  return value != nullptr && std::string_view(value) == "1";
}

struct Below {
  bool disk = false;
  bool hid_input = false;
};

// What hangs below the device (the device itself included). A scan that fails finds nothing.
Below look_below(udev* context, udev_device* device) {
  Below below;
  const Enumerate children(udev_enumerate_new(context));
  if (!children || udev_enumerate_add_match_parent(children.get(), device) < 0 ||
      udev_enumerate_scan_devices(children.get()) < 0) {
    return below;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(children.get())) {
    const Device child(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (!child) continue;
    const char* subsystem = udev_device_get_subsystem(child.get());
    if (subsystem == nullptr) continue;
    const std::string_view kind = subsystem;
    if (kind == "block") below.disk = true;
    if (kind == "input") {
      for (const char* property : kHidInputs) below.hid_input |= is_set(child.get(), property);
    }
  }
  return below;
}

UsbDeviceInfo read_device(udev* context, udev_device* device) {
  const Below below = look_below(context, device);
  return read_usb_attributes({
      .id_vendor = attribute(device, "idVendor"),
      .id_product = attribute(device, "idProduct"),
      .device_class = attribute(device, "bDeviceClass"),
      .product = attribute(device, "product"),
      .manufacturer = attribute(device, "manufacturer"),
      .busnum = attribute(device, "busnum"),
      .devpath = attribute(device, "devpath"),
      .has_disk = below.disk,
      .hid_input = below.hid_input,
  });
}

}  // namespace

core::Result<std::vector<UsbDeviceInfo>, UsbListError> UdevUsbDevices::list() {
  // A context of its own for each listing: libudev's are not safe to share between threads.
  const Udev context(udev_new());
  if (!context) return core::fail(UsbListError::Unavailable);
  const Enumerate devices(udev_enumerate_new(context.get()));
  if (!devices || udev_enumerate_add_match_subsystem(devices.get(), "usb") < 0 ||
      udev_enumerate_add_match_property(devices.get(), "DEVTYPE", "usb_device") < 0) {
    return core::fail(UsbListError::Unavailable);
  }
  if (udev_enumerate_scan_devices(devices.get()) < 0) return core::fail(UsbListError::ScanFailed);

  std::vector<UsbDeviceInfo> found;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(devices.get())) {
    // Gone between the scan and now: it is no longer attached.
    const Device device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (device) found.push_back(read_device(context.get(), device.get()));
  }
  return found;
}

}  // namespace vemlar::platform
