#include "startup/instance.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>
#include <tuple>

#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "platform/data_dir.h"

namespace vemlar::instance {
namespace {

constexpr int kAttempts = 20;
constexpr core::Millis kPause{100};

}  // namespace

bool claim_file(const std::filesystem::path& path) {
  std::ignore = core::create_private_directory(path.parent_path());
  auto file = core::open_file(path, O_WRONLY | O_CREAT);
  if (!file) return false;
  if (flock(file->get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  file->release();
  return false;
}

void hold() {
  hold([](core::Millis pause) { std::this_thread::sleep_for(pause); });
}

void hold(const std::function<void(core::Millis)>& pause) {
  const auto dir = platform::app_data_dir();
  if (!dir) return;
  for (int attempt = 1; claim_file(*dir / "agent.lock"); ++attempt) {
    if (attempt == kAttempts) {
      SECOND = true;
      return;
    }
    pause(kPause);
  }
}

void report_second(const std::filesystem::path& dir, const core::Clock& clock,
                   const platform::Computer& computer) {
  const std::string exe = computer.executable_path().value_or("").string();
  diagnostics::record(
      dir, clock,
      {.kind = diagnostics::Kind::Error,
       .os_version = diagnostics::os_version(computer),
       .message = "a second copy of Vemlar started",
       .detail = "a second copy started and quit: exe=" + exe + " packaged=false run_entry=none"});
}

}  // namespace vemlar::instance
