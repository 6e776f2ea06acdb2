#include "platform/linux/xdg_login_item.h"

#include <functional>
#include <utility>
#include <vector>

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
  test::ScopedEnv data_variable{"XDG_DATA_HOME", std::nullopt};
  fs::path entry = home / ".config/autostart/com.halvoco.vemlar.agent.desktop";
  fs::path menu_entry = home / ".local/share/applications/com.halvoco.vemlar.agent.desktop";
  fs::path icons = home / ".local/share/icons/hicolor";
  DesktopIcons pictures{.svg = "<svg/>", .pngs = {{16, "small"}, {48, "large"}}};
  std::vector<fs::path> icon_files = {icons / "16x16/apps/com.halvoco.vemlar.agent.png",
                                      icons / "48x48/apps/com.halvoco.vemlar.agent.png",
                                      icons / "scalable/apps/com.halvoco.vemlar.agent.svg"};
  FakeComputer computer;
  XdgLoginItem item{computer, pictures};
};

std::string string_key(GDesktopAppInfo* app, const char* key) {
  return GStringPtr(g_desktop_app_info_get_string(app, key)).get();
}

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

TEST_F(XdgLoginItemTest, SwitchesOnAndOffWithTheMenuEntryAndTheIcons) {
  EXPECT_EQ(item.enabled(), false);
  for (const bool wanted : {false, true, true, false}) {
    EXPECT_TRUE(item.set_enabled(wanted));
    EXPECT_EQ(item.enabled(), wanted);
    EXPECT_EQ(fs::exists(entry), wanted);
    EXPECT_EQ(fs::exists(menu_entry), wanted);
    for (const fs::path& icon : icon_files) EXPECT_EQ(fs::exists(icon), wanted) << icon;
  }
}

TEST_F(XdgLoginItemTest, TheDesktopNamesTheProgramAndFindsItsIcon) {
  // GIO reads no entry whose program is missing. TheDesktopStartsExactlyTheProgram checks Exec.
  const fs::path program = home / "agent";
  test::put_file(program, "");
  fs::permissions(program, fs::perms::owner_all);
  computer.facts.executable_path = program;
  ASSERT_TRUE(item.set_enabled(true));
  for (const fs::path& path : {entry, menu_entry}) {
    const GObjectPtr<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(path.c_str()));
    ASSERT_TRUE(app) << path;
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(app.get())), "Vemlar");
    EXPECT_EQ(string_key(app.get(), "Icon"), "com.halvoco.vemlar.agent");
    EXPECT_EQ(string_key(app.get(), "StartupWMClass"), "Vemlar");
  }
  EXPECT_EQ(core::read_file(icon_files[0]), "small");
  EXPECT_EQ(core::read_file(icon_files[1]), "large");
  EXPECT_EQ(core::read_file(icon_files[2]), "<svg/>");
}

// A start of a newer copy, or of one moved elsewhere, registers the item again.
TEST_F(XdgLoginItemTest, AnOutdatedMenuEntryOrIconIsNotEnabledUntilWrittenAgain) {
  computer.facts.executable_path = "/opt/vemlar/agent";
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"icon gone", [&] { fs::remove(icon_files[1]); }},
      {"icon changed", [&] { test::put_file(icon_files[0], "older"); }},
      {"menu entry gone", [&] { fs::remove(menu_entry); }},
      {"menu entry of another program",
       [&] {
         std::string text = *core::read_file(menu_entry);
         text.replace(text.find("/opt/vemlar"), 11, "/usr/local");
         test::put_file(menu_entry, text);
       }},
  };
  for (const auto& [change, make] : changes) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(item.set_enabled(true));
    const std::string menu_text = *core::read_file(menu_entry);
    make();
    EXPECT_EQ(item.enabled(), false);
    ASSERT_TRUE(item.set_enabled(true));
    EXPECT_EQ(item.enabled(), true);
    EXPECT_EQ(core::read_file(menu_entry), menu_text);
    EXPECT_EQ(core::read_file(icon_files[0]), "small");
    EXPECT_TRUE(fs::exists(icon_files[1]));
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
    EXPECT_FALSE(XdgLoginItem(odd, pictures).set_enabled(true));
    EXPECT_FALSE(fs::exists(entry));
  }
  // A folder where a file should be.
  test::put_file(menu_entry / "in the way", "");
  EXPECT_FALSE(item.set_enabled(true));
  EXPECT_EQ(item.enabled(), false);
  test::put_file(entry / "in the way", "");
  EXPECT_FALSE(item.enabled().has_value());
  EXPECT_FALSE(item.set_enabled(true));
  EXPECT_FALSE(item.set_enabled(false));
}

}  // namespace
}  // namespace vemlar::platform
