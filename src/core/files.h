#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/result.h"

namespace vemlar::core {

template <typename T>
using IoResult = Result<T, std::error_code>;

// What errno holds now.
[[nodiscard]] std::error_code last_os_error();

// Owns a file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd();

  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// open(2) with `flags` and close-on-exec. A file it creates is its owner's alone.
[[nodiscard]] IoResult<UniqueFd> open_file(const std::filesystem::path& path, int flags);

[[nodiscard]] IoResult<void> write_all(const UniqueFd& file, std::string_view bytes);

// The whole file; std::errc::file_too_large when it holds more than `max_bytes`.
[[nodiscard]] IoResult<std::string> read_file(const std::filesystem::path& path,
                                              size_t max_bytes = 64 * 1024 * 1024);

// Replaces the file so that after a crash or a power cut it holds either the old bytes or the new.
// The temporary file beside it has a name that ends in ".tmp".
[[nodiscard]] IoResult<void> write_file_atomically(const std::filesystem::path& path,
                                                   std::string_view bytes);

// Deletes the file if it can.
void discard_file(const std::filesystem::path& path);

// Creates the folder and its missing ancestors, and leaves it open to its owner alone (0700).
[[nodiscard]] IoResult<void> create_private_directory(const std::filesystem::path& path);

}  // namespace vemlar::core
