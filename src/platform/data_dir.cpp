#include "platform/data_dir.h"

#include <cstdlib>

#include "core/identity.h"

namespace vemlar::platform {
namespace {

namespace fs = std::filesystem;

// A relative path would name another folder for each working directory; XDG says to ignore it.
std::optional<fs::path> absolute_path_in(const char* variable) {
  const char* const value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return value;
}

}  // namespace

std::optional<fs::path> xdg_base_dir(const char* variable, const char* under_home) {
  if (auto named = absolute_path_in(variable)) return named;
  return absolute_path_in("HOME").transform(
      [&](const fs::path& home) { return home / under_home; });
}

std::optional<fs::path> app_data_dir() {
  return xdg_base_dir("XDG_DATA_HOME", ".local/share").transform([](const fs::path& base) {
    return base / core::kAppId;
  });
}

}  // namespace vemlar::platform
