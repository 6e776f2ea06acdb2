// The organisation server as a program, for running the agent by hand.

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "testserver/organisation.h"

int main(int argc, char** argv) {
  using namespace vemlar;
  constexpr uint16_t kDefaultPort = 8787;

  const std::optional<uint16_t> port =
      argc > 1 ? core::parse_integer<uint16_t>(argv[1]) : kDefaultPort;
  if (argc > 2 || !port) {
    core::print_line("usage: vemlar-testserver [port]");
    return 2;
  }

  // Before any thread starts, so that these wait for sigwait.
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGINT);
  sigaddset(&endings, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);

  try {
    testserver::Organisation org(core::system_clock(), *port);
    org.server.stop_recording();
    org.consent.set_defaults(
        {{"ingestTypes", {"activity.app.used", "activity.idle.period", "activity.idle.cut"}}});
    org.enrolment.set_mailer([](const std::string& email, const std::string& code) {
      core::print_line(fmt::format("The code for {} is {}", json::write(email), code));
    });
    core::print_line(
        fmt::format("Listening. Start the agent with VEMLAR_API_URL={}", org.server.url()));
    int ending = 0;
    sigwait(&endings, &ending);
  } catch (const std::system_error& error) {
    core::print_line(fmt::format("vemlar-testserver: port {}: {}", *port, error.what()));
    return 1;
  }
}
