#include "integration/desktops.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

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

core::Result<json::Value, std::string> shell_eval(std::string_view expression) {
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

std::optional<platform::Rect> rect_of(const json::Value& at) {
  // An actor not yet laid out gives NaN, which JSON writes as null.
  if (!at.is_array() || at.size() != 4 ||
      !std::ranges::all_of(at, [](const json::Value& v) { return v.is_number(); })) {
    return std::nullopt;
  }
  return platform::Rect{{at[0].get<double>(), at[1].get<double>()},
                        {at[2].get<double>(), at[3].get<double>()}};
}

std::optional<platform::Rect> shell_tray_icon(std::string_view id) {
  const auto found = shell_eval(fmt::format(R"((() => {{
    const icon = Object.entries(Main.panel.statusArea).find(([key, button]) =>
      key.startsWith("appindicator-") && button._indicator?.id === {});
    if (!icon?.[1].is_mapped()) return null;
    const [x, y] = icon[1].get_transformed_position();
    const [width, height] = icon[1].get_transformed_size();
    return [x, y, width, height];
  }})())",
                                            json::write(id)));
  if (!found) return std::nullopt;
  return rect_of(*found);
}

std::vector<std::string> shell_notifications() {
  const auto titles = shell_eval(
      "Main.messageTray.getSources().flatMap((source) => "
      "source.notifications.map((notification) => notification.title))");
  return titles && titles->is_array() ? titles->get<std::vector<std::string>>()
                                      : std::vector<std::string>{};
}

// The shell is up with its tray host, and has left the overview that it starts in, which hides
// the windows.
bool shell_is_ready() {
  return shell_eval("!Main.layoutManager._startingUp") == json::Value(true) &&
         registered_tray_items().has_value() && eventually([] {
           return shell_eval("Main.overview.hide(), Main.overview.visible") == json::Value(false);
         });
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
  return shell_eval(expression);
}

std::optional<platform::Rect> GnomeShell::tray_icon(std::string_view id) const {
  return shell_tray_icon(id);
}

std::string GnomeShell::top_bar_name() const {
  const auto name = eval(
      "Main.panel.statusArea.appMenu.container.visible ? "
      "Main.panel.statusArea.appMenu._label.text : ''");
  return name && name->is_string() ? name->get<std::string>() : "";
}

std::vector<std::string> GnomeShell::notifications() const { return shell_notifications(); }

GnomeWayland::GnomeWayland(WaylandOptions options)
    : session_([&] {
        // A session before this one on the same test desktop left its variables behind.
        std::error_code ignored;
        fs::remove(fs::path(std::getenv("VEMLAR_TEST_DESKTOP")) / "wayland/environment", ignored);
        std::vector<std::string> arguments{(kHere / "gnome/run-gnome-wayland").native()};
        if (options.second_monitor) arguments.emplace_back("--second-monitor");
        if (options.lock_screen) arguments.emplace_back("--lock-screen");
        if (options.logind_ignores_lock) arguments.emplace_back("--logind-ignores-lock");
        if (options.screen_cast_grant) {
          arguments.emplace_back("--screen-cast-grant");
          arguments.push_back(*options.screen_cast_grant);
        }
        return arguments;
      }()) {
  if (options.screen_cast_grant) {
    // Where the agent keeps its side of the grant.
    const fs::path agent = platform::app_data_dir().value();
    VEMLAR_CHECK(core::create_private_directory(agent));
    VEMLAR_CHECK(core::write_file_atomically(agent / "screen-permission", "granted\n"));
    VEMLAR_CHECK(
        core::write_file_atomically(agent / "screen-cast-token", *options.screen_cast_grant));
  }
  const fs::path written = fs::path(std::getenv("VEMLAR_TEST_DESKTOP")) / "wayland/environment";
  std::optional<std::string> variables;
  // Two minutes: the shell renders in software here and may share the computer with builds.
  for (int minute = 0; minute < 2 && !variables; ++minute) {
    std::ignore = eventually([&] {
      if (auto text = core::read_file(written)) variables = std::move(*text);
      return variables || !session_.running();
    });
  }
  if (!variables) return;
  std::istringstream lines(*variables);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      environment_.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  started_ = eventually(shell_is_ready) && session_.running();
}

core::Result<json::Value, std::string> GnomeWayland::eval(std::string_view expression) const {
  return shell_eval(expression);
}

std::optional<platform::Rect> GnomeWayland::frame_of(std::string_view title) const {
  const auto frame = eval(fmt::format(R"((() => {{
    const window = global.get_window_actors().map((a) => a.get_meta_window())
      .find((w) => w.get_title() === {});
    if (!window) return null;
    const r = window.get_frame_rect();
    return [r.x, r.y, r.width, r.height];
  }})())",
                                      json::write(std::string(title))));
  if (!frame || !frame->is_array() || frame->size() != 4) return std::nullopt;
  return platform::Rect{{(*frame)[0].get<double>(), (*frame)[1].get<double>()},
                        {(*frame)[2].get<double>(), (*frame)[3].get<double>()}};
}

bool GnomeWayland::has_focus(std::string_view title) const {
  return eval(fmt::format("global.display.focus_window?.get_title() === {}",
                          json::write(std::string(title)))) == json::Value(true);
}

std::optional<platform::Rect> GnomeWayland::tray_icon(std::string_view id) const {
  return shell_tray_icon(id);
}

std::vector<std::string> GnomeWayland::notifications() const { return shell_notifications(); }

bool GnomeWayland::activate_tray_item(platform::Point at) const {
  const auto items = registered_tray_items();
  if (!items || items->size() != 1) return false;
  // GNOME's watcher lists "name@path", others "name/path".
  const std::string& item = items->front();
  const size_t at_sign = item.find('@');
  const size_t split = at_sign != std::string::npos ? at_sign : item.find('/');
  if (split == std::string::npos) return false;
  const std::string name = item.substr(0, split);
  const std::string path = item.substr(at_sign != std::string::npos ? split + 1 : split);
  return call(name.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Activate",
              g_variant_new("(ii)", static_cast<int>(at.x), static_cast<int>(at.y))) != nullptr;
}

bool GnomeWayland::lock_screen() const {
  // The screen saver is a helper that the bus starts on demand.
  const platform::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return bus && platform::GVariantPtr(g_dbus_connection_call_sync(
                    bus.get(), "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                    "org.gnome.ScreenSaver", "Lock", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                    30'000, nullptr, nullptr)) != nullptr;
}

std::optional<std::chrono::milliseconds> GnomeWayland::idle_time() const {
  const auto reply = call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                          "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr);
  if (!reply) return std::nullopt;
  guint64 ms = 0;
  g_variant_get(reply.get(), "(t)", &ms);
  return std::chrono::milliseconds(ms);
}

bool GnomeWayland::save_screenshot(const std::filesystem::path& png) const {
  // Rootless Xwayland has no picture of the screen: the shell draws it. It writes the file later,
  // so it writes it under another name and then gives it this one.
  const fs::path whole = fs::absolute(png);
  std::error_code ignored;
  fs::remove(whole, ignored);
  const auto started = shell_eval(fmt::format(R"((() => {{
    const part = Gio.File.new_for_path({0} + ".part");
    const stream = part.replace(null, false, Gio.FileCreateFlags.NONE, null);
    new imports.gi.Shell.Screenshot().screenshot(false, stream, (shot, result) => {{
      shot.screenshot_finish(result);
      stream.close(null);
      part.move(Gio.File.new_for_path({0}), Gio.FileCopyFlags.OVERWRITE, null, null);
    }});
    return true;
  }})())",
                                              json::write(whole.native())));
  return started == json::Value(true) && eventually([&] { return fs::exists(whole); });
}

std::vector<platform::Rect> GnomeWayland::monitors() const {
  std::vector<platform::Rect> found;
  const auto all =
      shell_eval("Main.layoutManager.monitors.map((m) => [m.x, m.y, m.width, m.height])");
  if (!all || !all->is_array()) return found;
  for (const auto& monitor : *all) {
    if (const auto rect = rect_of(monitor)) found.push_back(*rect);
  }
  return found;
}

std::vector<std::string> GnomeWayland::window_titles() const {
  const auto titles =
      shell_eval("global.get_window_actors().map((a) => a.get_meta_window().get_title() ?? '')");
  return titles && titles->is_array() ? titles->get<std::vector<std::string>>()
                                      : std::vector<std::string>{};
}

bool GnomeWayland::close_window(std::string_view title) const {
  return shell_eval(fmt::format(R"((() => {{
    const found = global.get_window_actors().map((a) => a.get_meta_window())
      .find((w) => w.get_title() === {});
    if (!found) return false;
    found.delete(global.get_current_time());
    return true;
  }})())",
                                json::write(title))) == json::Value(true);
}

std::string_view name(Desk desk) { return desk == Desk::X11 ? "X11" : "GnomeWaylandTwoMonitors"; }

OnDesk::OnDesk(Desk desk) {
  if (desk == Desk::GnomeWaylandTwoMonitors) gnome_.emplace(WaylandOptions{.second_monitor = true});
}

std::optional<std::string> OnDesk::impossible() {
  if (!gnome_) return std::nullopt;
  if (!gnome_->started() && gnome_->impossible_here()) return gnome_->output();
  VEMLAR_CHECK(gnome_->started());
  return std::nullopt;
}

platform::Rect OnDesk::primary_monitor() const {
  if (!gnome_) return {{0, 0}, {1280, 800}};
  const auto monitors = gnome_->monitors();
  VEMLAR_CHECK(!monitors.empty());
  return monitors.front();
}

CompositorInput::CompositorInput() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
  if (bus_ == nullptr) return;
  const platform::GVariantPtr created(g_dbus_connection_call_sync(
      bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
      "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 10'000, nullptr, nullptr));
  if (!created) return;
  const char* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  session_ = path;
  // The first key of every session is lost: a Shift goes first.
  constexpr uint32_t kShift = 0xffe1;
  if (!call("Start", nullptr) || !press_keys({kShift})) session_.clear();
}

CompositorInput::~CompositorInput() {
  if (started()) std::ignore = call("Stop", nullptr);
  if (bus_ != nullptr) g_object_unref(bus_);
}

bool CompositorInput::call(const char* method, GVariant* arguments) const {
  return platform::GVariantPtr(g_dbus_connection_call_sync(
             bus_, "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
             "org.gnome.Mutter.RemoteDesktop.Session", method, arguments, nullptr,
             G_DBUS_CALL_FLAGS_NO_AUTO_START, 10'000, nullptr, nullptr)) != nullptr;
}

bool CompositorInput::move_pointer_by(double dx, double dy) const {
  return call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

bool CompositorInput::press_keys(const std::vector<uint32_t>& keysyms) const {
  for (const uint32_t keysym : keysyms) {
    if (!call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE))) return false;
  }
  for (auto key = keysyms.rbegin(); key != keysyms.rend(); ++key) {
    if (!call("NotifyKeyboardKeysym", g_variant_new("(ub)", *key, FALSE))) return false;
  }
  return true;
}

}  // namespace vemlar::test
