#pragma once

#include <utility>

#include "platform/computer.h"

namespace vemlar::platform {

class LinuxComputer final : public Computer {
 public:
  // `root` is where "etc", "usr" and "proc" are looked for.
  explicit LinuxComputer(std::filesystem::path root = "/") : root_(std::move(root)) {}

  std::string os_version() const override;
  std::optional<int64_t> boot_time_s() const override;
  std::string name() const override;
  std::optional<std::filesystem::path> executable_path() const override;

 private:
  // Empty when the file cannot be read.
  std::string contents(const char* file) const;

  std::filesystem::path root_;
};

}  // namespace vemlar::platform
