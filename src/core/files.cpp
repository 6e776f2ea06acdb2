#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include <fmt/core.h>

#include "core/random.h"

namespace vemlar::core {
namespace {

namespace fs = std::filesystem;

IoResult<void> flush(const UniqueFd& file) {
  if (TEMP_FAILURE_RETRY(fsync(file.get())) != 0) return fail(last_os_error());
  return {};
}

IoResult<void> fill_and_rename(const UniqueFd& file, std::string_view bytes, const fs::path& from,
                               const fs::path& to) {
  VEMLAR_TRY(write_all(file, bytes));
  VEMLAR_TRY(flush(file));
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

}  // namespace

std::error_code last_os_error() { return {errno, std::generic_category()}; }

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

IoResult<UniqueFd> open_file(const fs::path& path, int flags) {
  const int fd = static_cast<int>(TEMP_FAILURE_RETRY(open(path.c_str(), flags | O_CLOEXEC, 0600)));
  if (fd < 0) return fail(last_os_error());
  return UniqueFd(fd);
}

IoResult<void> write_all(const UniqueFd& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(write(file.get(), bytes.data(), bytes.size()));
    if (written < 0) return fail(last_os_error());
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

IoResult<std::string> read_file(const fs::path& path, size_t max_bytes) {
  const auto file = open_file(path, O_RDONLY);
  if (!file) return fail(file.error());
  std::string bytes;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(file->get(), buffer.data(), buffer.size()));
    if (count < 0) return fail(last_os_error());
    if (count == 0) return bytes;
    bytes.append(buffer.data(), static_cast<size_t>(count));
    if (bytes.size() > max_bytes) return fail(std::make_error_code(std::errc::file_too_large));
  }
}

IoResult<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
  // A name of its own for each writer, so that two at once cannot mix their bytes.
  const fs::path temporary = fmt::format("{}.{:016x}.tmp", path.string(), random_u64());
  const auto file = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL);
  if (!file) return fail(file.error());
  if (auto placed = fill_and_rename(*file, bytes, temporary, path); !placed) {
    unlink(temporary.c_str());
    return placed;
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : ".";
  return open_file(folder, O_RDONLY | O_DIRECTORY).and_then(flush);
}

void discard_file(const fs::path& path) { unlink(path.c_str()); }

IoResult<void> create_private_directory(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (!error) fs::permissions(path, fs::perms::owner_all, error);
  if (error) return fail(error);
  return {};
}

}  // namespace vemlar::core
