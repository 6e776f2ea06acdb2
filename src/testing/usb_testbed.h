#pragma once

#include <string>

struct _UMockdevTestbed;

namespace vemlar::test {

// A USB tree that umockdev shows in place of the computer's own to this process and the programs
// it starts, when they run with its preload (umockdev-wrapper). Gone with the testbed.
class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Whether this process runs with the preload, and so sees the testbed that it made.
  [[nodiscard]] static bool redirecting();

  // A device at `ports` ("2", "1.4") on bus 1; a null name or maker leaves that attribute out.
  // Gives its sysfs path.
  std::string usb_device(const std::string& ports, const char* vendor, const char* product,
                         const char* device_class, const char* name, const char* maker = nullptr);
  // A device below `parent`, with `property` set to "1" in udev's records when given.
  std::string child(const std::string& parent, const char* subsystem, const char* name,
                    const char* property = nullptr);
  void remove(const std::string& path);

  // A memory stick at port 2 with a disk below it: "SanDisk" "Ultra Fit", id 1200000:781:5581.
  std::string stick();

 private:
  _UMockdevTestbed* bed_;
};

}  // namespace vemlar::test
