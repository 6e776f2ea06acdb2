#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vemlar::platform {

// Facts about the computer the agent runs on. Thread-safe; calls may read files.
class Computer {
 public:
  virtual ~Computer() = default;

  // Such as "Debian GNU/Linux 12 (bookworm)"; empty when unknown.
  [[nodiscard]] virtual std::string os_version() const = 0;
  // When the computer last started, in Unix seconds.
  [[nodiscard]] virtual std::optional<int64_t> boot_time_s() const = 0;
  // The name its owner knows it by. Never empty.
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual std::optional<std::filesystem::path> executable_path() const = 0;
};

}  // namespace vemlar::platform
