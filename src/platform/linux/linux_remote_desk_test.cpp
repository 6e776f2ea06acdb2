#include "platform/linux/linux_remote_desk.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/linux/main_thread.h"
#include "testing/process.h"

namespace vemlar::platform {
namespace {

namespace fs = std::filesystem;

fs::path home() { return std::getenv("HOME"); }

// GLib reads user-dirs.dirs once per process, and each case here has a process of its own.
struct Named {
  const char* name;
  std::optional<std::string> entry;  // Nothing: no user-dirs.dirs at all.
  std::optional<fs::path> folder;
};

class DownloadsFolderTest : public testing::TestWithParam<Named> {};

TEST_P(DownloadsFolderTest, IsTheOneTheDesktopNames) {
  const fs::path dirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  if (GetParam().entry) {
    test::put_file(dirs, *GetParam().entry);
  } else {
    fs::remove(dirs);
  }
  const auto folder = GetParam().folder;
  EXPECT_EQ(downloads_folder(), folder ? std::optional(home() / *folder) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DownloadsFolderTest,
    testing::Values(Named{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/in box\"\n", "/srv/in box"},
                    Named{"NoFile", std::nullopt, std::nullopt},
                    Named{"NoEntry", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
                    Named{"SwitchedOff", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
                    Named{"TheHomeFolder", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(DownloadsFolderTest, TheTestDesktopNamesOne) {
  EXPECT_EQ(downloads_folder(), home() / "Downloads");
  EXPECT_TRUE(fs::is_directory(home() / "Downloads"));
}

TEST(LinuxRemoteDeskTest, ReachesEveryPart) {
  gtk_init(nullptr, nullptr);
  const RemoteDesk desk = linux_remote_desk();
  ASSERT_TRUE(desk.poster && desk.clipboard && desk.downloads && desk.pick_file);
  EXPECT_TRUE(desk.poster()->available());
  EXPECT_EQ(desk.downloads(), home() / "Downloads");
}

TEST(FilePickerWithoutGtkTest, AnswersNothingAtOnce) {
  std::optional<std::optional<fs::path>> answer;
  pick_file([&](std::optional<fs::path> path) { answer = std::move(path); });
  EXPECT_EQ(answer, std::make_optional(std::optional<fs::path>()));
}

std::string xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "xdotool");
  test::Process process(arguments);
  process.wait();
  return process.output();
}

constexpr char kTitle[] = "Choose a file to send to the person controlling this computer.";

// Whether the chooser's location entry has the focus and is on screen, as a person would see.
bool location_entry_is_shown() {
  bool ready = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(item->data));
    if (title != nullptr && std::string_view(title) == kTitle && focus != nullptr) {
      ready = GTK_IS_ENTRY(focus) && gtk_widget_get_realized(focus) && gtk_widget_get_mapped(focus);
    }
  }
  g_list_free(windows);
  return ready;
}

// The person answers the real chooser with the keyboard, which it must have taken.
class FilePickerTest : public testing::Test {
 protected:
  FilePickerTest() { gtk_init(nullptr, nullptr); }

  // `keys`: one xdotool command line each, as "type" takes all that follows it. Like a person, it
  // presses the last one again until the chooser answers: the chooser looks a path up while the
  // keys arrive, and may not take the first Return.
  std::optional<fs::path> pick(const std::vector<std::vector<std::string>>& keys) {
    std::promise<std::optional<fs::path>> chosen;
    auto answer = chosen.get_future();
    std::atomic<bool> answered = false;
    auto person = std::async(std::launch::async, [&] {
      pick_file([&](std::optional<fs::path> path) {
        chosen.set_value(std::move(path));
        answered = true;
      });
      // It must have taken the focus: keys go wherever it is.
      EXPECT_TRUE(test::eventually([] {
        return xdotool({"getwindowfocus", "getwindowname"}).starts_with(kTitle);
      }));
      for (size_t i = 0; i + 1 < keys.size(); ++i) {
        xdotool(keys[i]);
        // GTK drops keys sent to its location entry before the entry is on screen.
        EXPECT_TRUE(test::eventually([] { return main_thread::ask(location_entry_is_shown); }));
      }
      EXPECT_TRUE(test::eventually([&] {
        if (!answered) xdotool(keys.back());
        for (int look = 0; look < 40 && !answered; ++look) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return answered.load();
      }));
    });
    EXPECT_TRUE(test::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return person.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    person.get();
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "(no answer)";
    return answer.get();
  }
};

TEST_F(FilePickerTest, TheChosenFilesPathComesBack) {
  const fs::path file = home() / "a report.pdf";
  test::put_file(file, "%PDF");
  // Pasted into its location entry: for a path typed key by key, GTK's completion leaks.
  test::put_file(home() / "path", file.string());
  const test::Process clipboard(
      {"xclip", "-quiet", "-selection", "clipboard", "-i", (home() / "path").string()});
  ASSERT_TRUE(test::eventually([&] {
    test::Process paste({"xclip", "-selection", "clipboard", "-o"});
    paste.wait();
    return paste.output() == file.string();
  }));
  EXPECT_EQ(pick({{"key", "ctrl+l"}, {"key", "ctrl+v"}, {"key", "Return"}}), file);
}

TEST_F(FilePickerTest, EscapeChoosesNothing) { EXPECT_EQ(pick({{"key", "Escape"}}), std::nullopt); }

}  // namespace
}  // namespace vemlar::platform
