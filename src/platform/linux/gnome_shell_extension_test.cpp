#include "platform/linux/gnome_shell_extension.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "platform/linux/glib_ptr.h"
#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUuid = "front-window@vemlar.halvoco.com";
constexpr ExtensionFile kFiles[] = {{"metadata.json", "{\"version\": 2}"},
                                    {"extension.js", "function init() {}"}};

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(ExtensionFolder, HoldsExactlyTheAgentsFilesWhateverWasThere) {
  const test::TempDir home;
  const fs::path extensions = home / "share" / "gnome-shell" / "extensions";
  const fs::path folder = extensions / kUuid;
  const fs::path elsewhere = home / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"fresh", [] {}},
      {"an older version with a file it no longer has",
       [&] {
         test::put_file(folder / "metadata.json", "{\"version\": 1}");
         test::put_file(folder / "old.js", "");
       }},
      {"a planted link to another folder",
       [&] {
         test::put_file(elsewhere / "metadata.json", "theirs");
         fs::create_directories(extensions);
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"an older version whose file is a planted link",
       [&] {
         test::put_file(elsewhere / "metadata.json", "theirs");
         fs::create_directories(folder);
         fs::create_symlink(elsewhere / "metadata.json", folder / "metadata.json");
       }},
      {"a plain file in its place", [&] { test::put_file(folder, "x"); }},
      {"half a folder from a start that ended half-way",
       [&] { test::put_file(extensions / ".front-window@vemlar.halvoco.com.00ff" / "x", ""); }},
  };
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(home / "share");
    fs::remove_all(elsewhere);
    before();
    EXPECT_EQ(write_extension(extensions, kUuid, kFiles), Installed::Written);
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"metadata.json", "extension.js"}));
    for (const auto& file : kFiles) {
      EXPECT_EQ(core::read_file(folder / file.name), std::string(file.bytes));
      EXPECT_FALSE(fs::is_symlink(folder / file.name));
    }
    // Nothing of the staging folder is left, and what a link pointed at is untouched.
    EXPECT_EQ(names_in(extensions), std::set<std::string>{std::string(kUuid)});
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(names_in(elsewhere), std::set<std::string>{"metadata.json"});
      EXPECT_EQ(core::read_file(elsewhere / "metadata.json"), std::string("theirs"));
    }
    // At the next start it is there as it should be, and left alone.
    struct stat first {};
    ASSERT_EQ(stat(folder.c_str(), &first), 0);
    EXPECT_EQ(write_extension(extensions, kUuid, kFiles), Installed::Unchanged);
    struct stat again {};
    ASSERT_EQ(stat(folder.c_str(), &again), 0);
    EXPECT_EQ(first.st_ino, again.st_ino);
  }
}

TEST(ExtensionFolder, IsNeverWrittenThroughALinkedExtensionsFolder) {
  const test::TempDir home;
  const fs::path shell = home / "gnome-shell";
  fs::create_directories(home / "elsewhere");
  fs::create_directories(shell);
  fs::create_directory_symlink(home / "elsewhere", shell / "extensions");
  EXPECT_EQ(write_extension(shell / "extensions", kUuid, kFiles).error(), ExtensionError::NotOurs);
  EXPECT_TRUE(fs::is_empty(home / "elsewhere"));

  // Names that would leave the folder are refused outright.
  fs::remove(shell / "extensions");
  EXPECT_EQ(write_extension(shell / "extensions", "../x", kFiles).error(),
            ExtensionError::CannotWrite);
  const ExtensionFile escaping[] = {{"../escape.js", ""}};
  EXPECT_EQ(write_extension(shell / "extensions", kUuid, escaping).error(),
            ExtensionError::CannotWrite);
  EXPECT_FALSE(fs::exists(shell / "escape.js"));
}

TEST(ShellSettings, SwitchTheExtensionOnBesideThePersonsOwn) {
  const GObjectPtr<GSettings> shell(g_settings_new("org.gnome.shell"));
  const char* const before[] = {"ubuntu-appindicators@ubuntu.com", "other@example.org", nullptr};
  ASSERT_TRUE(g_settings_set_strv(shell.get(), "enabled-extensions", before));
  ASSERT_TRUE(enable_extension(kUuid));
  ASSERT_TRUE(enable_extension(kUuid));  // Once only, however often the agent starts.
  const CPtr<char*, g_strfreev> after(g_settings_get_strv(shell.get(), "enabled-extensions"));
  std::vector<std::string> list(after.get(), after.get() + g_strv_length(after.get()));
  EXPECT_EQ(list, (std::vector<std::string>{"ubuntu-appindicators@ubuntu.com", "other@example.org",
                                            std::string(kUuid)}));

  // The person's switch for all their extensions is theirs: the agent reads it and leaves it.
  EXPECT_FALSE(user_extensions_switched_off());
  ASSERT_TRUE(g_settings_set_boolean(shell.get(), "disable-user-extensions", TRUE));
  ASSERT_TRUE(enable_extension(kUuid));
  EXPECT_TRUE(user_extensions_switched_off());
  EXPECT_TRUE(g_settings_get_boolean(shell.get(), "disable-user-extensions"));
}

}  // namespace
}  // namespace vemlar::platform
