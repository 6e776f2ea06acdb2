#include "reminders/proxy.h"

namespace vemlar::proxy {

std::optional<std::filesystem::path> resolve_bin(const std::filesystem::path& executable_link) {
  // Not canonical(), which fails once an update has replaced the running executable.
  std::error_code error;
  const auto executable = std::filesystem::read_symlink(executable_link, error);
  if (error) return std::nullopt;
  auto program = executable.parent_path() / "vemlar-proxy";
  if (!std::filesystem::is_regular_file(program, error)) return std::nullopt;
  return program;
}

}  // namespace vemlar::proxy
