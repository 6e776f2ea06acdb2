#include "integration/desktops.h"

#include <filesystem>

#include <fmt/core.h>
#include <gio/gio.h>

#include "core/files.h"
#include "core/panic.h"
#include "platform/data_dir.h"
#include "platform/linux/glib_ptr.h"
#include "testing/sandbox.h"

namespace vemlar::test {
namespace {

namespace fs = std::filesystem;

// Where the desktops' settings and scripts are: beside this file.
const fs::path kHere = VEMLAR_INTEGRATION_DIR;

platform::GVariantPtr call(const char* name, const char* path, const char* interface,
                           const char* method, GVariant* arguments) {
  const platform::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return nullptr;
  return platform::GVariantPtr(
      g_dbus_connection_call_sync(bus.get(), name, path, interface, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 10'000, nullptr, nullptr));
}

bool on_the_bus(const char* name) {
  const auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", name));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// The program's standard output once it has ended.
std::string output_of(const std::vector<std::string>& arguments) {
  Process program(arguments);
  return program.wait() == 0 ? program.output() : "";
}

// xfconfd is not on the PATH, and its folder names the architecture.
std::string xfconf_daemon() {
  for (const auto& folder : fs::directory_iterator("/usr/lib")) {
    const fs::path daemon = folder.path() / "xfce4/xfconf/xfconfd";
    if (fs::exists(daemon)) return daemon;
  }
  return "xfconfd";
}

}  // namespace

std::optional<std::vector<std::string>> registered_tray_items() {
  const auto reply =
      call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
           "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  const platform::GVariantPtr items(value);
  if (!g_variant_is_of_type(items.get(), G_VARIANT_TYPE_STRING_ARRAY)) return std::nullopt;
  std::vector<std::string> names;
  GVariantIter iter;
  g_variant_iter_init(&iter, items.get());
  const char* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
  return names;
}

XfceDesktop::XfceDesktop()
    : settings_([] {
        // Read once, when the settings daemon starts.
        const fs::path settings = *platform::xdg_base_dir("XDG_CONFIG_HOME", ".config") /
                                  "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml";
        put_file(settings, *core::read_file(kHere / "xfce/xfce4-panel.xml"));
        return std::vector<std::string>{xfconf_daemon()};
      }()) {
  VEMLAR_CHECK(eventually([] { return on_the_bus("org.xfce.Xfconf"); }));
  panel_.emplace(std::vector<std::string>{"xfce4-panel"});
  VEMLAR_CHECK(eventually([] { return registered_tray_items().has_value(); }));
  notifications_.emplace(std::vector<std::string>{"dunst"});
  VEMLAR_CHECK(eventually([] { return on_the_bus("org.freedesktop.Notifications"); }));
}

std::vector<std::string> XfceDesktop::notifications() const {
  // Those on the screen enter the history when they close.
  std::ignore = output_of({"dunstctl", "close-all"});
  const auto history = json::parse(output_of({"dunstctl", "history"}));
  std::vector<std::string> titles;
  // Newest first, as {"data": [[{"summary": {"data": "…"}, …}, …]]}.
  const auto newest_first = history.transform(
      [](const json::Value& all) { return all.value("/data/0"_json_pointer, json::Value()); });
  if (!newest_first || !newest_first->is_array()) return titles;
  for (const auto& notification : *newest_first) {
    titles.insert(titles.begin(), notification.value("/summary/data"_json_pointer, std::string()));
  }
  return titles;
}

GnomeShell::GnomeShell() : shell_({(kHere / "gnome/run-gnome-shell").native()}) {
  started_ =
      eventually([&] {
        return !shell_.running() || (eval("!Main.layoutManager._startingUp") == json::Value(true) &&
                                     registered_tray_items().has_value());
      }) &&
      shell_.running();
  if (!started_) return;
  // The shell hands its notifications' bus name to a helper that the bus would otherwise start.
  notifications_.emplace(
      std::vector<std::string>{"gjs", "/usr/share/gnome-shell/org.gnome.Shell.Notifications"});
  // It shows the overview at the start of a session, which hides the windows.
  started_ =
      eventually([&] { return on_the_bus("org.freedesktop.Notifications"); }) && eventually([&] {
        return eval("Main.overview.hide(), Main.overview.visible") == json::Value(false);
      });
}

core::Result<json::Value, std::string> GnomeShell::eval(std::string_view expression) const {
  const auto reply =
      call("test.vemlar.DesktopProbe", "/test/vemlar/DesktopProbe", "test.vemlar.DesktopProbe",
           "Eval", g_variant_new("(s)", std::string(expression).c_str()));
  if (!reply) return core::fail(std::string("the shell's probe does not answer"));
  const char* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  auto outcome = json::parse(text);
  if (!outcome) return core::fail(std::string("the probe's answer is not JSON"));
  if (outcome->contains("error")) return core::fail((*outcome)["error"].get<std::string>());
  return (*outcome)["value"];
}

std::optional<platform::Rect> GnomeShell::tray_icon(std::string_view id) const {
  const auto found = eval(fmt::format(R"((() => {{
    const icon = Object.entries(Main.panel.statusArea).find(([key, button]) =>
      key.startsWith("appindicator-") && button._indicator?.id === {});
    if (!icon?.[1].is_mapped()) return null;
    const [x, y] = icon[1].get_transformed_position();
    const [width, height] = icon[1].get_transformed_size();
    return [x, y, width, height];
  }})())",
                                      json::write(id)));
  if (!found || !found->is_array()) return std::nullopt;
  const auto& at = *found;
  return platform::Rect{{at[0].get<double>(), at[1].get<double>()},
                        {at[2].get<double>(), at[3].get<double>()}};
}

std::string GnomeShell::top_bar_name() const {
  const auto name = eval(
      "Main.panel.statusArea.appMenu.container.visible ? "
      "Main.panel.statusArea.appMenu._label.text : ''");
  return name && name->is_string() ? name->get<std::string>() : "";
}

std::vector<std::string> GnomeShell::notifications() const {
  const auto titles = eval(
      "Main.messageTray.getSources().flatMap((source) => "
      "source.notifications.map((notification) => notification.title))");
  return titles && titles->is_array() ? titles->get<std::vector<std::string>>()
                                      : std::vector<std::string>{};
}

}  // namespace vemlar::test
