#include "testing/usb_testbed.h"

#include <umockdev.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace vemlar::test {
namespace {

std::string take(gchar* path) {
  if (path == nullptr) throw std::runtime_error("umockdev could not add a device");
  std::string kept = path;
  g_free(path);
  return kept;
}

}  // namespace

UsbTestbed::UsbTestbed() : bed_(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed() { g_object_unref(bed_); }

bool UsbTestbed::redirecting() { return umockdev_in_mock_environment(); }

std::string UsbTestbed::usb_device(const std::string& ports, const char* vendor,
                                   const char* product, const char* device_class, const char* name,
                                   const char* maker) {
  const std::string sys_name = "1-" + ports;
  std::vector<const gchar*> attributes = {"idVendor",     vendor,       "idProduct", product,
                                          "bDeviceClass", device_class, "busnum",    "1",
                                          "devpath",      ports.c_str()};
  if (name) attributes.insert(attributes.end(), {"product", name});
  if (maker) attributes.insert(attributes.end(), {"manufacturer", maker});
  attributes.push_back(nullptr);
  const std::array<const gchar*, 3> properties = {"DEVTYPE", "usb_device", nullptr};
  // The library only reads the lists.
  return take(umockdev_testbed_add_devicev(bed_, "usb", sys_name.c_str(), nullptr,
                                           const_cast<gchar**>(attributes.data()),
                                           const_cast<gchar**>(properties.data())));
}

std::string UsbTestbed::child(const std::string& parent, const char* subsystem, const char* name,
                              const char* property) {
  return take(umockdev_testbed_add_device(bed_, subsystem, name, parent.c_str(), nullptr, property,
                                          property ? "1" : nullptr, nullptr));
}

void UsbTestbed::remove(const std::string& path) {
  umockdev_testbed_remove_device(bed_, path.c_str());
}

std::string UsbTestbed::stick() {
  const std::string device = usb_device("2", "0781", "5581", "00", "  Ultra \t Fit ", "SanDisk");
  const std::string interface = child(device, "usb", "1-2:1.0");
  child(child(interface, "scsi", "host0"), "block", "sdb");
  return device;
}

}  // namespace vemlar::test
