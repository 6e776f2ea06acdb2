// The front window on GNOME's Wayland desktop, through the agent's own GNOME Shell extension: the
// agent installs it at its first start there and says that it waits for the next sign-in; from
// then on its usage records name the Wayland and the Xwayland programs in front, with their titles.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "integration/agent.h"
#include "integration/desk.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gnome_shell_windows.h"
#include "platform/linux/secret_service_keychain.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

const fs::path kHere = VEMLAR_INTEGRATION_DIR;
constexpr char kUuid[] = "front-window@vemlar.halvoco.com";

// One sign-in to GNOME's Wayland desktop (gnome/run-gnome-wayland), whose variables the test takes
// on while it lasts, so that the agent, the keychain and the test's programs all reach it. The
// test home stays from one sign-in to the next.
class WaylandSession {
 public:
  WaylandSession() : shell_({(kHere / "gnome/run-gnome-wayland").native()}) {
    started_ =
        eventually([&] { return !shell_.running() || fs::exists(variables_); }) && shell_.running();
    if (!started_) return;
    std::ifstream lines(variables_);
    for (std::string line; std::getline(lines, line);) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) {
        env_.emplace_back(line.substr(0, equals), line.substr(equals + 1));
      }
    }
    bus_.reset(g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    // The shell starts in the overview, where no window has the focus.
    started_ = bus_ != nullptr && eventually([&] {
                 return eval("Main.overview.hide(), Main.overview.visible") == "false";
               });
  }

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] bool impossible_here() { return !shell_.running() && shell_.wait() == 77; }
  [[nodiscard]] std::string output() const { return shell_.output(); }

  // The JSON of an expression's value inside the shell; empty when the probe does not answer.
  [[nodiscard]] std::string eval(const std::string& expression) const {
    const platform::GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "test.vemlar.DesktopProbe", "/test/vemlar/DesktopProbe",
        "test.vemlar.DesktopProbe", "Eval", g_variant_new("(s)", expression.c_str()),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr));
    if (!reply) return "";
    const char* json = nullptr;
    g_variant_get(reply.get(), "(&s)", &json);
    const auto value = json::parse(json);
    return value && value->contains("value") ? (*value)["value"].dump() : "";
  }

  [[nodiscard]] bool owned(const char* name) const {
    const platform::GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        30'000, nullptr, nullptr));
    gboolean owns = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owns);
    return owns != FALSE;
  }

  // Keeps the window with this title in front for a while, as a person who clicks back into it
  // would: the agent's own windows may take the focus when the clock starts.
  void hold_front(std::string_view title, std::chrono::seconds span) const {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      if (eval("global.display.focus_window?.get_title()") != json::write(title)) {
        std::ignore = activate(title);
      }
      std::this_thread::sleep_for(1s);
    }
  }

  // Gives the focus to the window with this title, as a click would, and tells whether the
  // shell's focus went there.
  [[nodiscard]] bool activate(std::string_view title) const {
    const std::string window = fmt::format(
        "global.get_window_actors().map(a => a.get_meta_window()).find(w => w.get_title() === {})",
        json::write(title));
    return eventually([&] {
      std::ignore = eval(fmt::format("(w => w && Main.activateWindow(w))({})", window));
      return eval("global.display.focus_window?.get_title()") == json::write(title);
    });
  }

 private:
  // Those of an earlier sign-in are gone before this one's are written.
  static fs::path forget(fs::path variables) {
    fs::remove(variables);
    return variables;
  }

  const fs::path variables_ =
      forget(fs::path(std::getenv("VEMLAR_TEST_DESKTOP")) / "wayland/environment");
  test::Process shell_;
  std::deque<test::ScopedEnv> env_;
  platform::GObjectPtr<GDBusConnection> bus_;
  bool started_ = false;
};

std::string enabled_extensions() {
  test::Process gsettings({"gsettings", "get", "org.gnome.shell", "enabled-extensions"},
                          {{"GSETTINGS_BACKEND", "keyfile"}});
  std::ignore = gsettings.wait();
  return gsettings.output();
}

// The usage records of the application named so. A program's time in front can come as more than
// one block: should the shell hand the focus on for a moment, and where a five-minute bucket of
// the clock ends.
std::vector<json::Value> usage_of(const testserver::Organisation& org, std::string_view app_name) {
  std::vector<json::Value> blocks;
  for (const auto& record : org.intake.records()) {
    if (record.fields.value("type", "") == "activity.app.used" &&
        record.fields.value("appName", "") == app_name) {
      blocks.push_back(record.fields);
    }
  }
  return blocks;
}

int64_t seconds_of(const std::vector<json::Value>& blocks) {
  int64_t seconds = 0;
  for (const auto& block : blocks) seconds += block.value("seconds", int64_t{0});
  return seconds;
}

std::string all_records(const testserver::Organisation& org) {
  std::string all;
  for (const auto& record : org.intake.records()) all += record.fields.dump() + "\n";
  return all;
}

TEST(AgentOnGnomeWayland, NamesTheWaylandAndXwaylandProgramsInFrontFromTheNextSignIn) {
  const fs::path data_home = std::getenv("XDG_DATA_HOME");
  {
    WaylandSession first;
    if (first.impossible_here()) GTEST_SKIP() << first.output();
    ASSERT_TRUE(first.started()) << first.output();
    // The agent's first start there installs its extension, which the running shell cannot load.
    test::Agent agent;
    ASSERT_TRUE(agent.wait_for_output("window[front window: waiting for the next sign-in]"))
        << agent.output();
    EXPECT_TRUE(fs::is_regular_file(data_home / "gnome-shell/extensions" / kUuid / "extension.js"));
    const std::string enabled = enabled_extensions();
    EXPECT_NE(enabled.find(kUuid), std::string::npos) << enabled;
    EXPECT_NE(enabled.find("desktop-probe@vemlar.test"), std::string::npos) << enabled;
    EXPECT_FALSE(first.owned("com.halvoco.vemlar.FrontWindow"));
  }

  WaylandSession session;
  ASSERT_TRUE(session.started()) << session.output();
  ASSERT_TRUE(eventually([&] { return session.owned("com.halvoco.vemlar.FrontWindow"); }))
      << session.output();

  test::install_desktop_file("wl-notes", "Wayland Notes", "wl-notes");
  test::install_desktop_file("x-notes", "X Notes", "x-notes");
  const test::Process wayland_notes({test::program_path("test_entry"), "Wayland notes", "wl-notes"},
                                    {{"GDK_BACKEND", "wayland"}});
  const test::Process x_notes({test::program_path("test_entry"), "X notes", "x-notes"},
                              {{"GDK_BACKEND", "x11"}});
  ASSERT_TRUE(eventually([&] {
    return session.eval(
               "global.get_window_actors().map(a => a.get_meta_window())"
               ".filter(w => w.get_title()?.endsWith(' notes'))"
               ".map(w => w.get_client_type()).sort()") == "[0,1]";
  })) << session.eval("global.get_window_actors().map(a => a.get_meta_window().get_title())");

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  ASSERT_TRUE(upload::store_device_credential(keychain, credential));
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  org.consent.set(credential.device_id, {.granted = {"active_app_name", "window_title"},
                                         .fields = {{"ingestTypes", {"activity.app.used"}}}});

  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});
  ASSERT_TRUE(eventually([&] { return agent.granted("window_title"); }))
      << agent.process().output();
  EXPECT_EQ(agent.process().output().find("front window:"), std::string::npos)
      << agent.process().output();

  // The agent's reader, asked as the agent asks it, against what the shell says of the window.
  platform::GnomeShellWindows reader;
  const auto reader_agrees = [&](const char* title, const char* app, pid_t pid) {
    const auto front = reader.front();
    ASSERT_TRUE(front) << title;
    EXPECT_EQ(front->title, title);
    EXPECT_EQ(front->app_name, app);
    EXPECT_EQ(front->pid, pid);
    const auto& [at, size] = front->frame;
    // The shell may hand the focus on meanwhile, so the frame is that of the window so titled.
    EXPECT_EQ(session.eval(fmt::format("(r => [r.x, r.y, r.width, r.height])(global"
                                       ".get_window_actors().map(a => a.get_meta_window())"
                                       ".find(w => w.get_title() === {}).get_frame_rect())",
                                       json::write(std::string(title)))),
              fmt::format("[{},{},{},{}]", at.x, at.y, size.width, size.height));
    const auto shown = reader.on_screen();
    ASSERT_TRUE(shown);
    // Both programs' windows, below those of the agent's that stay above them.
    ASSERT_GE(shown->size(), 2u);
    EXPECT_NE(std::ranges::find(*shown, *front), shown->end());
  };

  // A title is read at most once a minute, so each program stays in front for longer.
  ASSERT_TRUE(session.activate("Wayland notes"));
  reader_agrees("Wayland notes", "Wayland Notes", wayland_notes.pid());
  ASSERT_TRUE(agent.invoke("clock_in")) << agent.process().output();
  session.hold_front("Wayland notes", 75s);
  ASSERT_TRUE(session.activate("X notes"));
  reader_agrees("X notes", "X Notes", x_notes.pid());
  session.hold_front("X notes", 75s);
  ASSERT_TRUE(agent.invoke("clock_out")) << agent.process().output();

  // Until the blocks cut at the clock-out have come too.
  ASSERT_TRUE(eventually([&] {
    return seconds_of(usage_of(org, "Wayland Notes")) >= 40 &&
           seconds_of(usage_of(org, "X Notes")) >= 40;
  })) << all_records(org)
      << agent.process().output();
  struct Expected {
    const char* app_name;
    const char* app_id;
    const char* title;
  };
  for (const Expected& program : {Expected{"Wayland Notes", "wl-notes", "Wayland notes"},
                                  Expected{"X Notes", "x-notes", "X notes"}}) {
    SCOPED_TRACE(program.app_name);
    const std::vector<json::Value> blocks = usage_of(org, program.app_name);
    for (const auto& block : blocks) {
      EXPECT_EQ(block.value("appId", ""), program.app_id) << all_records(org);
    }
    // Read at most once a minute, so perhaps not in every block.
    EXPECT_TRUE(std::ranges::any_of(blocks, [&](const json::Value& block) {
      return block.value("title", "") == program.title;
    })) << all_records(org);
  }
}

}  // namespace
}  // namespace vemlar
