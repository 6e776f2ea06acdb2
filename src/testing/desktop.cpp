#include "testing/desktop.h"

#include <csignal>
#include <cstdlib>
#include <string_view>

#include <gio/gio.h>

#include "core/panic.h"
#include "testing/process.h"

namespace vemlar::test {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

bool call_secret_service(const std::vector<std::string>& method_and_arguments) {
  std::vector<std::string> command = {"dbus-send", "--session", "--print-reply",
                                      "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets"};
  command.insert(command.end(), method_and_arguments.begin(), method_and_arguments.end());
  return Process(command).wait() == 0;
}

}  // namespace

pid_t keyring_pid() {
  const char* const pid = std::getenv("VEMLAR_TEST_KEYRING_PID");
  VEMLAR_CHECK(pid != nullptr);
  return std::stoi(pid);
}

void lock_keyring() {
  VEMLAR_CHECK(call_secret_service(
      {"org.freedesktop.Secret.Service.Lock", std::string("array:objpath:") + kLoginCollection}));
}

void unlock_keyring() {
  // The standard Unlock asks through a prompt, which this desktop has none to show. The keyring's
  // own call takes the password in a session of the same connection. with-test-desktop gives the
  // keyring a line break for its password, since an empty one would leave it locked.
  constexpr std::string_view kPassword = "\n";
  GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  VEMLAR_CHECK(bus != nullptr);
  GVariant* const opened = g_dbus_connection_call_sync(
      bus, kSecrets, kSecretsPath, "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  VEMLAR_CHECK(opened != nullptr);
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", nullptr, &session);
  const auto bytes = [](std::string_view text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  };
  GVariant* const unlocked = g_dbus_connection_call_sync(
      bus, kSecrets, kSecretsPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
      "UnlockWithMasterPassword",
      g_variant_new("(o(o@ay@ays))", kLoginCollection, session, bytes(""), bytes(kPassword),
                    "text/plain"),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  VEMLAR_CHECK(unlocked != nullptr);
  g_variant_unref(unlocked);
  g_variant_unref(opened);
  g_object_unref(bus);
}

void stop_secret_service() {
  kill(keyring_pid(), SIGTERM);
  VEMLAR_CHECK(eventually([] { return !call_secret_service({"org.freedesktop.DBus.Peer.Ping"}); }));
}

}  // namespace vemlar::test
