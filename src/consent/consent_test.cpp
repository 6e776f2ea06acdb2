#include "consent/consent.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

namespace vemlar::consent {
namespace {

using enum ConsentScope;

TEST(ConsentGate, GrantsOnlyExactlyNamedScopesAndListsThemInOrder) {
  const auto gate =
      ConsentGate::from_scopes({"screen_label", "screenshots", "screenshots", "idle_activity_level",
                                "Window_title", "visited_url ", "", "keystrokes"});
  EXPECT_THAT(gate.granted_scopes(),
              testing::ElementsAre(IdleActivityLevel, Screenshots, ScreenLabel));
  EXPECT_TRUE(gate.allows(Screenshots));
  EXPECT_FALSE(gate.allows(WindowTitle));
  EXPECT_EQ(wire_name(UsbDevices), "usb_devices");
}

TEST(DeclaredCapabilities, NameTheWebFilterOnlyWhenItIsInstalled) {
  const std::string rest =
      "screenshot_blur,auto_clock,notice_read,usb_events,live_view,live_video,remote_control,"
      "live_fallback,screen_label,idle_periods,remote_clock_out,after_shift";
  EXPECT_EQ(fmt::to_string(fmt::join(declared_capabilities(true), ",")),
            "app_usage,visited_url,network_policy," + rest);
  EXPECT_EQ(fmt::to_string(fmt::join(declared_capabilities(false), ",")),
            "app_usage,visited_url," + rest);
}

}  // namespace
}  // namespace vemlar::consent
