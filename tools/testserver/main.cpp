// The organisation server as a program, for running the agent by hand.

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "testserver/organisation.h"
#include "testserver/state.h"

namespace {

using namespace vemlar;

constexpr char kUsage[] = "usage: vemlar-testserver [port] [--state FOLDER] [--forget]";

struct Options {
  uint16_t port = 8787;
  std::optional<std::filesystem::path> state;
  bool forget = false;
};

// Where a program keeps its data by the XDG rules: under XDG_DATA_HOME, or else
// ~/.local/share; nothing when neither is an absolute path.
std::optional<std::filesystem::path> default_state_folder() {
  const auto absolute = [](const char* value) {
    return value != nullptr && value[0] == '/' ? std::optional<std::filesystem::path>(value)
                                               : std::nullopt;
  };
  auto base = absolute(std::getenv("XDG_DATA_HOME"));
  if (!base)
    base = absolute(std::getenv("HOME")).transform([](auto home) {
      return home / ".local" / "share";
    });
  return base.transform([](auto folder) { return folder / "vemlar-testserver"; });
}

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  bool port_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--forget") {
      options.forget = true;
    } else if (argument == "--state" && i + 1 < argc && argv[i + 1][0] != 0) {
      options.state = std::filesystem::absolute(argv[++i]);
    } else if (const auto port = core::parse_integer<uint16_t>(argument); port && !port_given) {
      options.port = *port;
      port_given = true;
    } else {
      return std::nullopt;
    }
  }
  if (!options.state) options.state = default_state_folder();
  return options;
}

// What a computer sent may hold anything; the terminal gets no control characters of it.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = read_options(argc, argv);
  if (!options) {
    core::print_line(kUsage);
    return 2;
  }
  if (!options->state) {
    core::print_line(
        "vemlar-testserver: neither XDG_DATA_HOME nor HOME names a folder; give --state");
    return 2;
  }

  // Before any thread starts, so that these wait for sigwait.
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGINT);
  sigaddset(&endings, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);

  try {
    testserver::Organisation org(core::system_clock(), options->port);
    org.server.stop_recording();
    org.consent.set_defaults(
        {{"ingestTypes", {"activity.app.used", "activity.idle.period", "activity.idle.cut"}}});
    org.enrolment.set_mailer([](const std::string& email, const std::string& code) {
      core::print_line(fmt::format("The code for {} is {}", json::write(email), code));
    });

    const testserver::StateFile state(*options->state);
    if (options->forget) state.forget();
    if (const auto loaded = state.load(org); !loaded) {
      core::print_line(fmt::format("vemlar-testserver: {}", loaded.error()));
      return 1;
    }
    org.server.observe([&](const testserver::Request& request, const testserver::Response& answer) {
      if (!testserver::StateFile::changed_by(request, answer)) return;
      if (const auto saved = state.save(org); !saved) {
        core::print_line(fmt::format("vemlar-testserver: {}", saved.error()));
      }
    });
    const auto arrived = [](const testserver::Arrival& arrival) {
      core::print_line(
          printable(fmt::format("Received {} ({}) from computer {}: {}", arrival.kind,
                                arrival.count, arrival.device.to_string(), arrival.detail)));
    };
    org.intake.report_to(arrived);
    org.reminders.report_to(arrived);

    core::print_line(
        fmt::format("Keeping the computers it enrols in {} ({} now; --forget starts afresh).",
                    state.path().string(), org.devices.kept().size()));
    core::print_line(
        fmt::format("Listening. Start the agent with VEMLAR_API_URL={}", org.server.url()));
    int ending = 0;
    sigwait(&endings, &ending);
  } catch (const std::system_error& error) {
    core::print_line(fmt::format("vemlar-testserver: port {}: {}", options->port, error.what()));
    return 1;
  }
}
