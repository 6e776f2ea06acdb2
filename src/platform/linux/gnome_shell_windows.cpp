#include "platform/linux/gnome_shell_windows.h"

#include <gio/gio.h>

#include <set>
#include <string>

#include "core/text.h"
#include "platform/linux/desktop_apps.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gnome_shell_extension.h"

namespace vemlar::platform {
namespace {

// The shell answers from its main loop, which a busy desktop can hold for a while.
constexpr int kCallTimeoutMs = 3000;

// What the extension tells of one window.
struct Told {
  AppWindow window;
  bool ordinary = false;
  bool shown = false;
};

std::optional<std::string> text_of(GVariant* dict, const char* key) {
  const GVariantPtr value(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING));
  if (!value) return std::nullopt;
  std::string text = g_variant_get_string(value.get(), nullptr);
  if (text.empty()) return std::nullopt;
  return core::to_valid_utf8(text);
}

bool flag_of(GVariant* dict, const char* key) {
  gboolean flag = FALSE;
  return g_variant_lookup(dict, key, "b", &flag) && flag;
}

// The shell's own match names a desktop file ("org.gnome.Terminal.desktop"), or is made up for a
// window it could not match ("window:12").
std::optional<std::string> desktop_id_of(std::optional<std::string> app_id) {
  if (!app_id || !app_id->ends_with(".desktop")) return std::nullopt;
  app_id->resize(app_id->size() - 8);
  return app_id;
}

// Names the application as XWindows does from the same claims, with the shell's match after them.
Told tell(GVariant* dict, DesktopApps& apps, bool with_frame) {
  Told told;
  AppWindow& window = told.window;
  window.title = text_of(dict, "title");
  gint32 pid = 0;
  if (g_variant_lookup(dict, "pid", "i", &pid) && pid > 0) window.pid = pid;
  const WindowClaims claims{
      .gtk_application_id = text_of(dict, "gtk_application_id"),
      .class_name = text_of(dict, "wm_class"),
      .instance = text_of(dict, "wm_class_instance"),
      .executable = executable_of(window.pid),
  };
  auto found = apps.find(claims);
  if (!found) {
    if (const auto shell_id = desktop_id_of(text_of(dict, "app_id"))) {
      found = apps.find({.gtk_application_id = shell_id});
    }
  }
  if (found) {
    window.app_id = std::move(found->id);
    window.app_name = std::move(found->name);
  }
  if (!window.app_name && claims.class_name) window.app_name = claims.class_name;
  gint32 x = 0;
  gint32 y = 0;
  gint32 width = 0;
  gint32 height = 0;
  if (with_frame && g_variant_lookup(dict, "frame", "(iiii)", &x, &y, &width, &height) &&
      width >= 0 && height >= 0) {
    window.frame = {{static_cast<double>(x), static_cast<double>(y)},
                    {static_cast<double>(width), static_cast<double>(height)}};
  }
  told.ordinary = flag_of(dict, "ordinary");
  told.shown = flag_of(dict, "shown");
  return told;
}

// The answer of one method, of the type `type`, or why there is none.
core::Result<GVariantPtr, WindowsError> ask(const char* method, const char* type) {
  GErrorSlot error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return core::fail(WindowsError::NoDisplay);
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kFrontWindowName, kFrontWindowPath, kFrontWindowInterface, method, nullptr,
      G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, error.out()));
  if (reply) return reply;
  if (error.matches(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      error.matches(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
    return core::fail(user_extensions_switched_off() ? WindowsError::ReaderSwitchedOff
                                                     : WindowsError::ReaderNotLoaded);
  }
  // A wrong answer, an older extension or a shell that did not answer in time.
  return core::fail(WindowsError::NoActiveWindow);
}

core::Result<Told, WindowsError> front_told(DesktopApps& apps) {
  const auto reply = ask("Front", "(a{sv})");
  if (!reply) return core::fail(reply.error());
  const GVariantPtr dict(g_variant_get_child_value(reply->get(), 0));
  if (g_variant_n_children(dict.get()) == 0) return core::fail(WindowsError::NoActiveWindow);
  return tell(dict.get(), apps, true);
}

// Every window the shell manages, front to back, each as told.
std::optional<std::vector<GVariantPtr>> all_windows() {
  const auto reply = ask("Windows", "(aa{sv})");
  if (!reply) return std::nullopt;
  const GVariantPtr list(g_variant_get_child_value(reply->get(), 0));
  std::vector<GVariantPtr> windows;
  const size_t count = g_variant_n_children(list.get());
  windows.reserve(count);
  for (size_t i = 0; i < count; ++i) windows.emplace_back(g_variant_get_child_value(list.get(), i));
  return windows;
}

}  // namespace

core::Result<AppWindow, WindowsError> GnomeShellWindows::front() {
  DesktopApps apps;
  auto told = front_told(apps);
  if (!told) return core::fail(told.error());
  return std::move(told->window);
}

std::optional<std::vector<AppWindow>> GnomeShellWindows::on_screen() {
  const auto windows = all_windows();
  if (!windows) return std::nullopt;
  DesktopApps apps;
  std::vector<AppWindow> shown;
  for (const GVariantPtr& dict : *windows) {
    Told told = tell(dict.get(), apps, true);
    if (told.ordinary && told.shown) shown.push_back(std::move(told.window));
  }
  return shown;
}

std::vector<AppWindow> GnomeShellWindows::applications() {
  const auto windows = all_windows();
  if (!windows) return {};
  DesktopApps apps;
  std::set<int> seen;
  std::vector<AppWindow> list;
  for (const GVariantPtr& dict : *windows) {
    Told told = tell(dict.get(), apps, false);
    const auto pid = told.window.pid;
    if (!pid || !told.ordinary || !seen.insert(*pid).second) continue;
    list.push_back(std::move(told.window));
  }
  return list;
}

core::Result<WindowCounts, WindowsError> GnomeShellWindows::counts() {
  DesktopApps apps;
  const auto front = front_told(apps);
  if (!front) return core::fail(front.error());
  const int front_pid = front->window.pid.value_or(-1);
  WindowCounts counts;
  for (const GVariantPtr& dict : all_windows().value_or(std::vector<GVariantPtr>{})) {
    ++counts.windows;
    if (flag_of(dict.get(), "ordinary")) ++counts.ordinary;
    gint32 pid = -1;
    std::ignore = g_variant_lookup(dict.get(), "pid", "i", &pid);
    if ((pid > 0 ? pid : -1) != front_pid) continue;
    ++counts.front_process;
    if (text_of(dict.get(), "title")) ++counts.front_titled;
  }
  return counts;
}

}  // namespace vemlar::platform
