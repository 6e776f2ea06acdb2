#include "diagnostics/crash_evidence.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <tuple>

#include <fmt/core.h>

#include "core/files.h"
#include "core/identity.h"
#include "core/panic.h"
#include "core/saturating.h"
#include "core/thread.h"
#include "diagnostics/diagnostics.h"

namespace vemlar::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLastSignalName = "last-signal";

// Written in place of the SIGABRT that follows a fatal panic, so that the crash report points to
// the panic's report and is not taken for a second fault. No signal has this number.
constexpr uint8_t kPanicked = 255;

// Keeps a heartbeat from writing back the marker that a clean exit is removing.
std::mutex marker_mutex;

namespace signals {

std::atomic<int> FD = -1;

void note(uint8_t byte) {
  if (const int fd = FD; fd >= 0) std::ignore = write(fd, &byte, 1);
}

// Only what is safe inside a signal handler.
void on_signal(int number) {
  note(static_cast<uint8_t>(number));
  std::signal(number, SIG_DFL);
  std::raise(number);
}

void arm(const fs::path& path) {
  auto file = core::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return;
  FD = file->release();

  // The other threads get theirs from core::start_thread. Never destroyed: exit can crash too.
  [[maybe_unused]] static const auto* const main_stack = new core::SignalStack;
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_ONSTACK;
  for (const int number : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV}) {
    sigaction(number, &action, nullptr);
  }
}

}  // namespace signals

std::string cause(uint8_t last_signal) {
  switch (last_signal) {
    case 0:
      return "no crash signal was caught: it was force-quit, killed, or ended by the system (none "
             "of those can be caught)";
    case SIGILL:
      return "it crashed: SIGILL, an illegal instruction";
    case SIGTRAP:
      return "it crashed: SIGTRAP, a runtime check that failed";
    case SIGABRT:
      return "it crashed: SIGABRT, an abort (a failed check, often an uncaught exception in "
             "macOS's own code)";
    case SIGFPE:
      return "it crashed: SIGFPE, an arithmetic fault";
    case SIGBUS:
      return "it crashed: SIGBUS, a bad memory access";
    case SIGSEGV:
      return "it crashed: SIGSEGV, a bad memory access";
    case kPanicked:
      return "it crashed: a panic, which has a report of its own";
    default:
      return fmt::format("signal {}", last_signal);
  }
}

std::string crash_detail(const Marker& run, uint8_t last_signal) {
  const int64_t seconds = std::max<int64_t>(core::saturating_sub(run.alive_at, run.started_at), 0);
  return fmt::format(
      "The run before this one did not exit by its own doing: it crashed, or it was force-quit, "
      "while the computer stayed up.\n"
      "how        {}\n"
      "version    {}\n"
      "started    {}\n"
      "last alive {} (within five minutes of the end)\n"
      "ran for    about {}h {:02}m\n"
      "Nothing was recorded from the end of that run until this start.",
      cause(last_signal), run.version, clock(run.started_at), clock(run.alive_at), seconds / 3600,
      seconds / 60 % 60);
}

// 0 when no signal was caught.
uint8_t take_last_signal(const fs::path& dir) {
  const std::string bytes = core::read_file(dir / kLastSignalName).value_or("");
  core::discard_file(dir / kLastSignalName);
  return bytes.empty() ? 0 : static_cast<uint8_t>(bytes.front());
}

std::string name_of(pthread_t thread) {
  std::array<char, 16> name{};
  pthread_getname_np(thread, name.data(), name.size());
  return name.data();
}

// A thread that was never named carries the name of the process.
std::string thread_name(const std::string& process_name) {
  if (gettid() == getpid()) return "main";
  const std::string name = name_of(pthread_self());
  return name.empty() || name == process_name ? "unnamed" : name;
}

// One "program(+offset)" a line, which addr2line turns into source lines.
std::string backtrace_text() {
  std::array<void*, 128> frames;
  const int count = backtrace(frames.data(), frames.size());
  const std::unique_ptr<char*[], void (*)(void*)> symbols(backtrace_symbols(frames.data(), count),
                                                          std::free);
  std::string text;
  for (int i = 0; symbols && i < count; ++i) text += fmt::format("{:4}: {}\n", i, symbols[i]);
  return text;
}

}  // namespace

void write_marker(const fs::path& dir, const Marker& marker) {
  if (!core::create_private_directory(dir)) return;
  std::ignore = core::write_file_atomically(dir / kMarkerName, json::write(marker));
}

std::optional<Marker> read_marker(const fs::path& dir) {
  auto marker = json::read<Marker>(core::read_file(dir / kMarkerName).value_or(""));
  if (!marker) return std::nullopt;
  return std::move(*marker);
}

void install_panic_hook(const fs::path& data_dir, const platform::Computer& computer) {
  core::set_panic_hook([data_dir, version = os_version(computer),
                        process_name = name_of(pthread_self())](const core::Panic& panic) {
    const std::string where = text(panic.location);
    record(directory(data_dir), core::system_clock(),
           {.kind = Kind::Panic,
            .os_version = version,
            .message = fmt::format("panicked at {}: {}", where, panic.message),
            .detail = fmt::format("thread {} panicked at {}:\n{}\n\n{}", thread_name(process_name),
                                  where, panic.message, backtrace_text()),
            .attachment = log_tail(data_dir)});
    if (panic.fatal) {
      signals::note(kPanicked);
      signals::FD = -1;
    }
  });
  core::panic_on_terminate();
}

void begin_run(const fs::path& data_dir, const core::Clock& clock,
               const platform::Computer& computer) {
  const fs::path dir = directory(data_dir);
  const uint8_t last_signal = take_last_signal(dir);
  const std::optional<Marker> previous = read_marker(dir);
  const std::optional<int64_t> booted_at = computer.boot_time_s();
  // A run last seen before the boot went down with the computer, which is no crash of its own.
  if (previous && booted_at && previous->alive_at >= *booted_at) {
    record(dir, clock,
           {.kind = Kind::Crash,
            .os_version = os_version(computer),
            .message = "Vemlar ended without a clean exit",
            .detail = crash_detail(*previous, last_signal),
            .attachment = log_tail(data_dir)});
  }
  const int64_t now = clock.wall_ms() / 1000;
  write_marker(dir,
               {.started_at = now, .alive_at = now, .version = std::string(core::kAgentVersion)});
}

void watch_signals(const fs::path& data_dir) {
  const fs::path dir = directory(data_dir);
  if (core::create_private_directory(dir)) signals::arm(dir / kLastSignalName);
}

void still_alive(const fs::path& data_dir, const core::Clock& clock) {
  const fs::path dir = directory(data_dir);
  const std::scoped_lock lock(marker_mutex);
  if (std::optional<Marker> marker = read_marker(dir)) {
    marker->alive_at = clock.wall_ms() / 1000;
    write_marker(dir, *marker);
  }
}

void clean_exit(const fs::path& data_dir) {
  const std::scoped_lock lock(marker_mutex);
  core::discard_file(directory(data_dir) / kMarkerName);
  core::discard_file(directory(data_dir) / kLastSignalName);
}

}  // namespace vemlar::diagnostics
