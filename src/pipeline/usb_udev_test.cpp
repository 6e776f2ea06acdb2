// The listing on the real udev backend, over device trees that umockdev puts in place of sysfs.
// The program runs under umockdev-wrapper, which preloads the library that redirects /sys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/usb.h"
#include "platform/linux/udev_usb_devices.h"
#include "platform/linux/usb_attributes.h"
#include "testing/usb_testbed.h"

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

class UsbUdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::UsbTestbed::redirecting()) << "run this program under umockdev-wrapper";
  }

  std::vector<UsbDevice> listed() {
    auto found = list(udev_);
    EXPECT_TRUE(found) << (found ? "" : platform::text(found.error()));
    return found.value_or(std::vector<UsbDevice>{});
  }

  test::UsbTestbed bed_;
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
