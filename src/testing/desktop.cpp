#include "testing/desktop.h"

#include <csignal>
#include <cstdlib>

#include "core/panic.h"
#include "testing/process.h"

namespace vemlar::test {
namespace {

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
  VEMLAR_CHECK(call_secret_service({"org.freedesktop.Secret.Service.Lock",
                                    "array:objpath:/org/freedesktop/secrets/collection/login"}));
}

void stop_secret_service() {
  kill(keyring_pid(), SIGTERM);
  VEMLAR_CHECK(eventually([] { return !call_secret_service({"org.freedesktop.DBus.Peer.Ping"}); }));
}

}  // namespace vemlar::test
