// The listing on the real udev backend, over device trees that umockdev puts in place of sysfs.
// The program runs under umockdev-wrapper, which preloads the library that redirects /sys.
#include <umockdev.h>

#include <array>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/usb.h"
#include "platform/linux/udev_usb_devices.h"
#include "platform/linux/usb_attributes.h"

namespace vemlar::usb {
namespace {

using platform::UsbDeviceInfo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(UsbAttributes, ReadsTheKernelsNumbers) {
  using platform::sysfs_hex;
  using platform::usb_location;
  EXPECT_EQ(sysfs_hex("046d", 4), 0x046d);
  EXPECT_EQ(sysfs_hex("C52B", 4), 0xc52b);
  EXPECT_EQ(sysfs_hex("09", 2), 9);
  for (const std::string_view bad : {"", "12345", "0x46", "-1", " 46d", "46g"}) {
    EXPECT_EQ(sysfs_hex(bad, 4), std::nullopt) << bad;
  }
  struct Case {
    std::string_view busnum, devpath;
    std::optional<uint32_t> location;
  };
  for (const auto& [busnum, devpath, location] : std::vector<Case>{
           {"1", "0", 0x01000000},  // The root hub.
           {"1", "2", 0x01200000},
           {"3", "1.4", 0x03140000},
           {"255", "1.2.3.4.5.6", 0xff123456},
           {"2", "17", 0x02100000},  // Only the low nibble fits.
           {"1", "1.2.3.4.5.6.7", std::nullopt},
           {"0", "1", std::nullopt},
           {"256", "1", std::nullopt},
           {"1", "", std::nullopt},
           {"1", "1.", std::nullopt},
           {"1", "1..2", std::nullopt},
           {"1", "0.1", std::nullopt},
           {"1", "a", std::nullopt},
           {"+1", "1", std::nullopt},
       }) {
    EXPECT_EQ(usb_location(busnum, devpath), location) << busnum << " " << devpath;
  }
}

// A testbed with a device tree of its own; gone with it.
class Testbed {
 public:
  Testbed() : bed_(umockdev_testbed_new()) {}
  ~Testbed() { g_object_unref(bed_); }
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // A USB device at `port_path` ("2", "1.4") on bus 1.
  std::string usb_device(const std::string& port_path, const char* vendor, const char* product,
                         const char* device_class, const char* name, const char* maker = nullptr) {
    const std::string sys_name = "1-" + port_path;
    std::vector<const gchar*> attributes = {"idVendor",     vendor,           "idProduct", product,
                                            "bDeviceClass", device_class,     "busnum",    "1",
                                            "devpath",      port_path.c_str()};
    if (name) attributes.insert(attributes.end(), {"product", name});
    if (maker) attributes.insert(attributes.end(), {"manufacturer", maker});
    attributes.push_back(nullptr);
    const std::array<const gchar*, 3> properties = {"DEVTYPE", "usb_device", nullptr};
    // The library only reads the lists.
    gchar* path = umockdev_testbed_add_devicev(bed_, "usb", sys_name.c_str(), nullptr,
                                               const_cast<gchar**>(attributes.data()),
                                               const_cast<gchar**>(properties.data()));
    return take(path);
  }

  std::string child(const std::string& parent, const char* subsystem, const char* name,
                    const char* property = nullptr) {
    gchar* path = umockdev_testbed_add_device(bed_, subsystem, name, parent.c_str(), nullptr,
                                              property, property ? "1" : nullptr, nullptr);
    return take(path);
  }

  void remove(const std::string& path) { umockdev_testbed_remove_device(bed_, path.c_str()); }

  // A memory stick at port 2: an interface, a SCSI host and its disk below it.
  std::string stick() {
    const std::string device = usb_device("2", "0781", "5581", "00", "  Ultra \t Fit ", "SanDisk");
    const std::string interface = child(device, "usb", "1-2:1.0");
    child(child(interface, "scsi", "host0"), "block", "sdb");
    return device;
  }

 private:
  static std::string take(gchar* path) {
    EXPECT_NE(path, nullptr);
    std::string kept = path ? path : "";
    g_free(path);
    return kept;
  }

  UMockdevTestbed* bed_;
};

class UsbUdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run this program under umockdev-wrapper";
  }

  std::vector<UsbDevice> listed() {
    auto found = list(udev_);
    EXPECT_TRUE(found) << (found ? "" : platform::text(found.error()));
    return found.value_or(std::vector<UsbDevice>{});
  }

  Testbed bed_;
  platform::UdevUsbDevices udev_;
};

TEST_F(UsbUdevTest, ReadsAStickWithItsDisk) {
  bed_.stick();
  const auto found = udev_.list();
  ASSERT_TRUE(found);
  EXPECT_THAT(*found, ElementsAre(UsbDeviceInfo{.location = 0x01200000,
                                                .vendor = 0x0781,
                                                .product = 0x5581,
                                                .device_class = 0,
                                                .product_name = "  Ultra \t Fit ",
                                                .maker = "SanDisk",
                                                .has_disk = true}));
  EXPECT_THAT(listed(),
              ElementsAre(UsbDevice{"1200000:781:5581", "Ultra Fit", "SanDisk", UsbKind::Storage}));
}

TEST_F(UsbUdevTest, LeavesOutHubsAndThePersonsInputDevices) {
  bed_.usb_device("0", "1d6b", "0002", "09", "xHCI Host Controller");
  const std::string hub = bed_.usb_device("1", "05e3", "0608", "09", "USB2.0 Hub");
  bed_.child(bed_.usb_device("3", "046d", "c52b", "00", "USB Receiver", "Logitech"), "input",
             "input5", "ID_INPUT_MOUSE");
  bed_.child(bed_.usb_device("4", "04f2", "0402", "00", "Keyboard"), "input", "input6",
             "ID_INPUT_KEYBOARD");
  bed_.child(bed_.usb_device("1.4", "045e", "028e", "ff", "Controller"), "input", "input7",
             "ID_INPUT_JOYSTICK");
  bed_.usb_device("5", "1234", "0001", "00", nullptr);  // No name: never reported.
  EXPECT_THAT(listed(), ElementsAre(UsbDevice{"1140000:45e:28e", "Controller", std::nullopt,
                                              UsbKind::Other}));
}

TEST_F(UsbUdevTest, SeesARemovedDeviceGo) {
  const std::string stick = bed_.stick();
  bed_.usb_device("3", "18d1", "4ee1", "00", "Pixel 8", "Google");
  EXPECT_EQ(listed().size(), 2u);
  bed_.remove(stick);
  EXPECT_THAT(listed(),
              ElementsAre(UsbDevice{"1300000:18d1:4ee1", "Pixel 8", "Google", UsbKind::Phone}));
  bed_.remove("/sys/devices/1-3");
  EXPECT_THAT(listed(), IsEmpty());
}

}  // namespace
}  // namespace vemlar::usb
