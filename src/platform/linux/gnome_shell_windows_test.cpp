// The reader of the agent's GNOME Shell extension, against a stand-in on the test's session bus
// that answers as the extension does, and as it must not. The extension itself is tested in the
// whole-agent test on GNOME's Wayland desktop.

#include "platform/linux/gnome_shell_windows.h"

#include <unistd.h>

#include <mutex>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/linux/gnome_shell_extension.h"
#include "testing/bus_service.h"
#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

// What the extension tells of one window; gjs writes empty texts for what a window lacks.
struct Told {
  std::string title;
  std::string wm_class;
  std::string instance;
  std::string gtk_application_id;
  std::string app_id;
  int pid = -1;
  int frame[4] = {0, 0, 100, 100};
  bool ordinary = true;
  bool shown = true;
};

GVariant* dict_of(const Told& told) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  const auto text = [&](const char* key, const std::string& value) {
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value.c_str()));
  };
  text("title", told.title);
  text("wm_class", told.wm_class);
  text("wm_class_instance", told.instance);
  text("gtk_application_id", told.gtk_application_id);
  text("app_id", told.app_id);
  g_variant_builder_add(&builder, "{sv}", "pid", g_variant_new_int32(told.pid));
  g_variant_builder_add(
      &builder, "{sv}", "frame",
      g_variant_new("(iiii)", told.frame[0], told.frame[1], told.frame[2], told.frame[3]));
  g_variant_builder_add(&builder, "{sv}", "wayland", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&builder, "{sv}", "ordinary", g_variant_new_boolean(told.ordinary));
  g_variant_builder_add(&builder, "{sv}", "shown", g_variant_new_boolean(told.shown));
  return g_variant_builder_end(&builder);
}

constexpr std::string_view kMembers = R"(
  <method name="Front"><arg type="a{sv}" direction="out"/></method>
  <method name="Windows"><arg type="aa{sv}" direction="out"/></method>)";

// The extension as it answers, with the front window and the windows the test sets.
class StandIn {
 public:
  StandIn()
      : service_(G_BUS_TYPE_SESSION, kFrontWindowName, kFrontWindowPath, kFrontWindowInterface,
                 kMembers, [this](std::string_view method, GVariant*) { return answer(method); }) {}

  void set(std::optional<Told> front, std::vector<Told> windows = {}) {
    const std::lock_guard lock(mutex_);
    front_ = std::move(front);
    windows_ = std::move(windows);
  }

 private:
  GVariant* answer(std::string_view method) {
    const std::lock_guard lock(mutex_);
    if (method == "Front") {
      return g_variant_new(
          "(@a{sv})",
          front_ ? dict_of(*front_) : g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aa{sv}"));
    for (const Told& told : windows_) g_variant_builder_add_value(&list, dict_of(told));
    return g_variant_new("(aa{sv})", &list);
  }

  std::mutex mutex_;
  std::optional<Told> front_;
  std::vector<Told> windows_;
  test::BusService service_;
};

class ShellWindows : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before GIO first reads the desktop files, which it then keeps.
    const char* const data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    test::put_file(std::filesystem::path(data) / "applications" / "test.vemlar.Editor.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true\n"
                   "StartupWMClass=EditorWindow\n");
  }

  GnomeShellWindows windows;
};

TEST_F(ShellWindows, NameTheFrontApplicationFromWhatTheShellTellsOfItsWindow) {
  StandIn extension;
  const struct {
    Told told;
    std::optional<std::string> app_id, app_name;
  } cases[] = {
      // Its GTK application id, its class as a desktop file claims it, and the shell's own match.
      {{.gtk_application_id = "test.vemlar.Editor"}, "test.vemlar.Editor", "Test Editor"},
      {{.wm_class = "EditorWindow"}, "test.vemlar.Editor", "Test Editor"},
      {{.wm_class = "odd", .app_id = "test.vemlar.Editor.desktop"},
       "test.vemlar.Editor",
       "Test Editor"},
      // Without a desktop file, by its class, as on X11; the shell's made-up match names nothing.
      {{.wm_class = "Frontwin", .app_id = "window:12"}, std::nullopt, "Frontwin"},
      {{.app_id = "window:12"}, std::nullopt, std::nullopt},
  };
  for (const auto& [told, app_id, app_name] : cases) {
    extension.set(told);
    const auto front = windows.front();
    ASSERT_TRUE(front) << told.wm_class;
    EXPECT_EQ(front->app_id, app_id) << told.wm_class;
    EXPECT_EQ(front->app_name, app_name) << told.wm_class;
  }

  extension.set(Told{.title = "Notes — Caf\xc3\xa9",
                     .wm_class = "Frontwin",
                     .pid = static_cast<int>(getpid()),
                     .frame = {-10, 20, 640, 480}});
  const auto front = windows.front();
  ASSERT_TRUE(front);
  EXPECT_EQ(*front, (AppWindow{.app_name = "Frontwin",
                               .title = "Notes — Caf\xc3\xa9",
                               .pid = getpid(),
                               .frame = {{-10, 20}, {640, 480}}}));
  EXPECT_TRUE(windows.may_read_titles());
  EXPECT_FALSE(windows.may_capture());

  // No window has the focus (the shell's own overview has it).
  extension.set(std::nullopt);
  EXPECT_EQ(windows.front().error(), WindowsError::NoActiveWindow);
}

TEST_F(ShellWindows, ListTheWindowsThatCanBeSeenFrontToBack) {
  StandIn extension;
  const int me = static_cast<int>(getpid());
  extension.set(Told{.title = "Front", .wm_class = "A", .pid = me},
                {
                    {.title = "Front", .wm_class = "A", .pid = me, .frame = {1, 2, 3, 4}},
                    {.title = "Menu", .wm_class = "A", .pid = me, .ordinary = false},
                    {.title = "Elsewhere", .wm_class = "B", .pid = 2, .shown = false},
                    {.title = "", .wm_class = "A", .pid = me, .frame = {5, 6, 7, 8}},
                    {.title = "Back", .wm_class = "C", .pid = 3, .frame = {9, 9, 9, 9}},
                });
  const auto shown = windows.on_screen();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 3u);
  EXPECT_EQ((*shown)[0].frame, (Rect{{1, 2}, {3, 4}}));
  EXPECT_EQ((*shown)[1].title, std::nullopt);
  EXPECT_EQ((*shown)[2].title, "Back");

  // One of each program, the front one first, hidden ones too.
  std::vector<std::optional<std::string>> programs;
  for (const AppWindow& app : windows.applications()) programs.push_back(app.app_name);
  EXPECT_EQ(programs, (std::vector<std::optional<std::string>>{"A", "B", "C"}));

  EXPECT_EQ(windows.counts(),
            (WindowCounts{.windows = 5, .ordinary = 4, .front_process = 3, .front_titled = 2}));
}

TEST_F(ShellWindows, SayWhyWhileTheExtensionDoesNotAnswer) {
  // Not loaded yet: the shell loads it from the next sign-in.
  EXPECT_EQ(windows.front().error(), WindowsError::ReaderNotLoaded);
  EXPECT_EQ(windows.counts().error(), WindowsError::ReaderNotLoaded);
  EXPECT_EQ(windows.on_screen(), std::nullopt);
  EXPECT_TRUE(windows.applications().empty());

  const GObjectPtr<GSettings> shell(g_settings_new("org.gnome.shell"));
  ASSERT_TRUE(g_settings_set_boolean(shell.get(), "disable-user-extensions", TRUE));
  EXPECT_TRUE(user_extensions_switched_off());
  EXPECT_EQ(windows.front().error(), WindowsError::ReaderSwitchedOff);
  g_settings_reset(shell.get(), "disable-user-extensions");
  EXPECT_EQ(windows.front().error(), WindowsError::ReaderNotLoaded);
}

TEST_F(ShellWindows, RefuseAnswersOfTheWrongShape) {
  // An answer of another type, from another version of the extension or another program.
  {
    const test::BusService wrong(
        G_BUS_TYPE_SESSION, kFrontWindowName, kFrontWindowPath, kFrontWindowInterface,
        R"(<method name="Front"><arg type="s" direction="out"/></method>
           <method name="Windows"><arg type="a{sv}" direction="out"/></method>)",
        [](std::string_view method, GVariant*) {
          if (method == "Front") return g_variant_new("(s)", "front");
          return g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        });
    EXPECT_EQ(windows.front().error(), WindowsError::NoActiveWindow);
    EXPECT_EQ(windows.on_screen(), std::nullopt);
    EXPECT_TRUE(windows.applications().empty());
  }
  // An object without the methods.
  {
    const test::BusService other(
        G_BUS_TYPE_SESSION, kFrontWindowName, kFrontWindowPath, "test.vemlar.Other",
        R"(<method name="Front"><arg type="s" direction="out"/></method>)",
        [](std::string_view, GVariant*) { return g_variant_new("(s)", ""); });
    EXPECT_EQ(windows.front().error(), WindowsError::NoActiveWindow);
  }
  // Members of the wrong types read as missing: no title, no pid, no frame.
  {
    const test::BusService odd(
        G_BUS_TYPE_SESSION, kFrontWindowName, kFrontWindowPath, kFrontWindowInterface, kMembers,
        [](std::string_view method, GVariant*) {
          GVariantBuilder builder;
          g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&builder, "{sv}", "title", g_variant_new_int32(4));
          g_variant_builder_add(&builder, "{sv}", "wm_class", g_variant_new_string("Odd"));
          g_variant_builder_add(&builder, "{sv}", "pid", g_variant_new_string("12"));
          g_variant_builder_add(&builder, "{sv}", "frame", g_variant_new("(ii)", 1, 2));
          g_variant_builder_add(&builder, "{sv}", "ordinary", g_variant_new_string("yes"));
          GVariant* const dict = g_variant_builder_end(&builder);
          if (method == "Front") return g_variant_new("(@a{sv})", dict);
          return g_variant_new("(@aa{sv})", g_variant_new_array(nullptr, &dict, 1));
        });
    EXPECT_EQ(windows.front(), (AppWindow{.app_name = "Odd"}));
    EXPECT_EQ(windows.on_screen(), std::vector<AppWindow>{});
  }
  // Negative sizes and pids mean nothing.
  StandIn extension;
  extension.set(Told{.wm_class = "N", .pid = 0, .frame = {1, 1, -5, 3}});
  EXPECT_EQ(windows.front(), (AppWindow{.app_name = "N"}));
}

}  // namespace
}  // namespace vemlar::platform
