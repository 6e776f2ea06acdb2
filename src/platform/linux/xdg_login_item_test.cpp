#include "platform/linux/xdg_login_item.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_computer.h"
#include "platform/linux/glib_ptr.h"
#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

namespace fs = std::filesystem;

class XdgLoginItemTest : public testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_variable{"HOME", home.path()};
  test::ScopedEnv config_variable{"XDG_CONFIG_HOME", std::nullopt};
  fs::path entry = home / ".config/autostart/com.halvoco.vemlar.agent.desktop";
  FakeComputer computer;
  XdgLoginItem item{computer};
};

TEST_F(XdgLoginItemTest, TheDesktopStartsExactlyTheProgram) {
  const fs::path started = home / "started";
  for (const char* name : {"agent", "My Apps/the agent ", "a\"b'c\\d\\", "$HOME `id` $(id);&|*",
                           "100%f %u%%", "a=b #é", "a\nHidden=true\tb"}) {
    SCOPED_TRACE(name);
    const fs::path program = home / name;
    test::put_file(program, "#!/bin/sh\nprintf '%s with %s' \"$0\" $# >\"$HOME/started\"\n");
    fs::permissions(program, fs::perms::owner_all);
    computer.facts.executable_path = program;
    ASSERT_TRUE(item.set_enabled(true));
    EXPECT_EQ(item.enabled(), true);

    const GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(entry.c_str()));
    ASSERT_TRUE(app);
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(app.get()), nullptr, nullptr, nullptr));
    EXPECT_TRUE(
        test::eventually([&] { return core::read_file(started) == program.native() + " with 0"; }));
  }
}

TEST_F(XdgLoginItemTest, SwitchesOnAndOff) {
  EXPECT_EQ(item.enabled(), false);
  for (const bool wanted : {false, true, true, false}) {
    EXPECT_TRUE(item.set_enabled(wanted));
    EXPECT_EQ(item.enabled(), wanted);
    EXPECT_EQ(fs::exists(entry), wanted);
  }
}

TEST_F(XdgLoginItemTest, AnEntryThatWouldNotStartThisProgramIsNotEnabled) {
  for (const char* added :
       {"Hidden=true", "X-GNOME-Autostart-enabled=false", "Exec=/old/agent", "not an entry"}) {
    ASSERT_TRUE(item.set_enabled(true));
    EXPECT_EQ(item.enabled(), true);
    test::put_file(entry, *core::read_file(entry) + added + "\n");
    EXPECT_EQ(item.enabled(), false) << added;
  }
}

TEST_F(XdgLoginItemTest, ReportsWhatItCouldNotDo) {
  for (const auto& program : {std::optional<fs::path>(), std::optional<fs::path>("/opt/\xff")}) {
    FakeComputer odd;
    odd.facts.executable_path = program;
    EXPECT_FALSE(XdgLoginItem(odd).set_enabled(true));
    EXPECT_FALSE(fs::exists(entry));
  }
  test::put_file(entry / "in the way", "");
  EXPECT_FALSE(item.enabled().has_value());
  EXPECT_FALSE(item.set_enabled(true));
  EXPECT_FALSE(item.set_enabled(false));
}

}  // namespace
}  // namespace vemlar::platform
