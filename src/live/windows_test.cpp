#include "live/windows.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_shell.h"

namespace vemlar::live {
namespace {

using platform::Monitor;
using platform::Point;

TEST(LiveWindowsTest, PlacesEachWindowOnItsMonitorInPhysicalPixels) {
  const Monitor hidpi{.bounds = {{1920, 0}, {2560, 1440}}, .scale_factor = 2};
  EXPECT_EQ(banner::place(hidpi, banner::width(false, false)), (Point{2720, 20}));
  EXPECT_EQ(ask::place(hidpi), (Point{2760, 260}));
  const Monitor odd{.bounds = {{-1281, 7}, {1281, 801}}, .scale_factor = 1.25};
  // Halves away from zero: -1281 + (1281 - 750) / 2 = -1015.5.
  EXPECT_EQ(banner::place(odd, banner::width(true, false)), (Point{-1016, 20}));
  EXPECT_EQ(banner::width(true, true), 800);
}

TEST(LiveWindowsTest, AddressesCarryTheirQueryValuesEncoded) {
  EXPECT_EQ(banner::address("Ann Lee", 1767225600000, false, false),
            "index.html?view=live&by=Ann%20Lee&at=1767225600000");
  EXPECT_EQ(banner::address("", -5, true, true),
            "index.html?view=live&kind=control&by=&at=-5&rec=1");
  EXPECT_EQ(ask::address("a&b=c", false), "index.html?view=control-ask&by=a%26b%3Dc");
}

TEST(LiveWindowsTest, BannersAreShownOnEveryMonitorAndCountAsShownOnlyWhileAllShow) {
  platform::FakeShell shell;
  shell.change([](platform::FakeShell::State& state) {
    state.monitors = {{.bounds = {{0, 0}, {1280, 800}}, .primary = true},
                      {.bounds = {{1280, 0}, {1920, 1080}}, .scale_factor = 2}};
  });
  EXPECT_FALSE(banner::all_shown(shell));
  banner::show(shell, "Ann Lee", 42, false, false);
  const auto windows = shell.state().windows;
  ASSERT_EQ(windows.size(), 2U);
  const platform::FakeShell::Window& second = windows.at("live-1");
  EXPECT_EQ(second.spec.page, "index.html?view=live&by=Ann%20Lee&at=42");
  EXPECT_EQ(second.spec.title, "Vemlar — your screen is being viewed");
  EXPECT_EQ(second.spec.size, (platform::Size{480, 40}));
  EXPECT_EQ(second.position, (Point{1280 + (1920 - 960) / 2, 20}));
  EXPECT_FALSE(second.spec.visible);  // Built hidden, then moved, then shown.
  EXPECT_TRUE(second.visible);
  EXPECT_FALSE(second.spec.closable || second.spec.minimisable || second.spec.resizable ||
               second.spec.maximizable || second.spec.decorated || second.spec.takes_focus ||
               second.spec.remembered);
  EXPECT_TRUE(second.spec.always_on_top && second.spec.sticky && second.spec.transparent);
  EXPECT_TRUE(shell.state().focused.empty());
  EXPECT_TRUE(banner::all_shown(shell));

  shell.change([](auto& state) { state.windows.at("live-0").minimised = true; });
  EXPECT_FALSE(banner::all_shown(shell));
  shell.change([](auto& state) { state.windows.at("live-0").minimised = false; });
  shell.hide("live-1");
  EXPECT_FALSE(banner::all_shown(shell));

  ask::close(shell);  // Leaves the banners alone.
  EXPECT_EQ(shell.state().windows.size(), 2U);
  banner::close(shell);
  EXPECT_TRUE(shell.state().windows.empty());
  EXPECT_FALSE(banner::all_shown(shell));
  banner::close(shell);
}

TEST(LiveWindowsTest, AWindowThatCannotBeBuiltIsLeftOut) {
  platform::FakeShell shell;
  shell.change([](auto& state) { state.create_error = "no display"; });
  ask::show(shell, "x", false);
  banner::show(shell, "x", 1, true, false);
  EXPECT_TRUE(shell.state().windows.empty());
  EXPECT_FALSE(banner::all_shown(shell));
}

}  // namespace
}  // namespace vemlar::live
