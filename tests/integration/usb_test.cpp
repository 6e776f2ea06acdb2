// The USB watch in the whole agent: devices connected and removed while clocked in reach the test
// server. The agent sees the device tree of a umockdev testbed instead of the computer's own.

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "integration/agent.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/usb_testbed.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;

std::vector<json::Value> usb_changes(const testserver::Organisation& org) {
  std::vector<json::Value> found;
  for (auto& record : org.intake.records()) {
    if (record.fields.value("type", "") != "activity.usb.changed") continue;
    json::Value change = json::Value::object();
    for (const char* key : {"action", "name", "maker", "kind"}) {
      if (record.fields.contains(key)) change[key] = record.fields[key];
    }
    found.push_back(std::move(change));
  }
  return found;
}

TEST(AgentUsb, ReportsDevicesConnectedAndRemovedWhileClockedIn) {
  // The testbed's folder is in this process's environment, which the agent inherits with the
  // preload.
  test::UsbTestbed bed;
  ASSERT_TRUE(test::UsbTestbed::redirecting()) << "run this program under umockdev-wrapper";
  const std::string phone = bed.usb_device("3", "18d1", "4ee1", "00", "Pixel 8", "Google");
  bed.child(bed.usb_device("4", "046d", "c52b", "00", "USB Receiver"), "input", "input5",
            "ID_INPUT_MOUSE");

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  ASSERT_TRUE(upload::store_device_credential(keychain, credential));
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  org.consent.set(credential.device_id, {.granted = {"usb_devices"}});

  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});
  ASSERT_TRUE(eventually([&] { return agent.granted("usb_devices"); })) << agent.process().output();
  ASSERT_TRUE(agent.invoke("clock_in")) << agent.process().output();
  // The watch's first listing after the clock-in only notes what is attached: the phone.
  std::this_thread::sleep_for(20s);

  const std::string stick = bed.stick();
  bed.remove(phone);
  const json::Value removed = {
      {"action", "removed"}, {"name", "Pixel 8"}, {"maker", "Google"}, {"kind", "phone"}};
  const json::Value connected = {
      {"action", "connected"}, {"name", "Ultra Fit"}, {"maker", "SanDisk"}, {"kind", "storage"}};
  ASSERT_TRUE(eventually([&] { return usb_changes(org).size() >= 2; })) << agent.process().output();
  EXPECT_THAT(usb_changes(org), testing::ElementsAre(removed, connected));

  bed.remove(stick);
  ASSERT_TRUE(eventually([&] { return usb_changes(org).size() >= 3; })) << agent.process().output();
  EXPECT_EQ(usb_changes(org).back(), (json::Value{{"action", "removed"},
                                                  {"name", "Ultra Fit"},
                                                  {"maker", "SanDisk"},
                                                  {"kind", "storage"}}));
}

}  // namespace
}  // namespace vemlar
