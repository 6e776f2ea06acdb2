#include "platform/linux/session_lock.h"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/linux/dbus_ask.h"

namespace vemlar::platform {
namespace {

// Starting GNOME's helper may take longer than an answer.
constexpr int kStartWaitMs = 5000;

std::optional<bool> logind_locked() {
  // "auto" is the caller's own session, or else the one on the display.
  return ask_bool(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1",
                  "/org/freedesktop/login1/session/auto", "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                  G_VARIANT_TYPE("(v)"));
}

bool on_gnome() {
  const char* const desktops = std::getenv("XDG_CURRENT_DESKTOP");
  return desktops != nullptr && std::string_view(desktops).find("GNOME") != std::string_view::npos;
}

// The name belongs to a small helper of GNOME's shell that the bus starts when it is first asked
// for, so on GNOME asking may start it; elsewhere the helper would find no shell to ask.
std::optional<bool> gnome_screen_saver_active() {
  static const bool start_it = on_gnome();
  return ask_bool(G_BUS_TYPE_SESSION, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                  "org.gnome.ScreenSaver", "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                  start_it ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
                  start_it ? kStartWaitMs : kDbusWaitMs);
}

std::optional<bool> screen_saver_active() {
  return ask_bool(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                  "org.freedesktop.ScreenSaver", "GetActive", nullptr, G_VARIANT_TYPE("(b)"));
}

}  // namespace

bool SessionLock::locked() {
  const auto hint = logind_locked();
  if (hint.value_or(false)) return true;
  // GNOME's shell says so itself where logind keeps no hint, or one nobody sets.
  if (const auto gnome = gnome_screen_saver_active()) return *gnome;
  if (hint) return false;
  return screen_saver_active().value_or(false);
}

std::string SessionLock::sources() {
  std::vector<std::string_view> answering;
  if (logind_locked()) answering.emplace_back("logind");
  if (gnome_screen_saver_active()) answering.emplace_back("gnome-screensaver");
  if (screen_saver_active()) answering.emplace_back("screensaver");
  return answering.empty() ? "none" : fmt::format("{}", fmt::join(answering, "+"));
}

}  // namespace vemlar::platform
