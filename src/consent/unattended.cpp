#include "consent/unattended.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "model/live.h"

namespace vemlar::unattended {
namespace {

constexpr std::string_view kFileName = "remote-control.json";

struct Stored {
  bool unattended = false;

  static constexpr auto json_record() {
    return json::record(json::field("unattended", &Stored::unattended)).or_array();
  }
};

// Every change goes through the one temporary name, so changes take turns.
std::mutex changing;

core::IoResult<void> save(const std::filesystem::path& dir, bool on) {
  const std::filesystem::path temporary = dir / (std::string(kFileName) + ".tmp");
  const auto file = core::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return core::fail(file.error());
  // One left behind by an earlier run may have been made with other rights.
  if (fchmod(file->get(), S_IRUSR | S_IWUSR) != 0) {
    return core::fail(core::last_os_error());
  }
  if (auto written = core::write_all(*file, json::write(Stored{on})); !written) return written;
  if (fsync(file->get()) != 0) return core::fail(core::last_os_error());
  std::error_code renamed;
  std::filesystem::rename(temporary, dir / kFileName, renamed);
  if (renamed) return core::fail(renamed);
  return {};
}

}  // namespace

core::Result<void, std::string> set(const std::filesystem::path& dir, bool on) {
  if (on && live::CONTROLLING) return core::fail(std::string(kControlled));
  {
    std::lock_guard turn(changing);
    if (!save(dir, on)) return core::fail(std::string(kNotSaved));
    ALLOWED = on;
  }
  if (!on && live::CONTROLLING) live::STOP = true;
  return {};
}

std::optional<bool> read_stored(std::string_view text) {
  const auto stored = json::read<Stored>(text);
  if (!stored) return std::nullopt;
  return stored->unattended;
}

void load(const std::filesystem::path& dir) {
  ALLOWED = read_stored(core::read_file(dir / kFileName).value_or("")).value_or(false);
}

void forget(const std::filesystem::path& dir) {
  ALLOWED = false;
  std::error_code ignored;
  std::filesystem::remove(dir / kFileName, ignored);
}

}  // namespace vemlar::unattended
