#include "platform/data_dir.h"

#include <cstdlib>

#include "core/files.h"
#include "core/identity.h"
#include "core/text.h"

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

std::optional<fs::path> download_dir() {
  const auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  const auto listed = core::read_file(*config / "user-dirs.dirs", 64 * 1024);
  if (!listed) return std::nullopt;
  std::string_view lines = *listed;
  std::optional<fs::path> found;
  while (!lines.empty()) {
    std::string_view line = core::trim(core::pop_field(lines, '\n'));
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    if (line.size() < 2 || !line.starts_with('"') || !line.ends_with('"')) continue;
    line = line.substr(1, line.size() - 2);
    if (line.starts_with("$HOME/") || line == "$HOME") {
      const auto home = absolute_path_in("HOME");
      if (!home) continue;
      line.remove_prefix(5);
      found = fs::path(home->string() + std::string(line));
    } else if (line.starts_with('/')) {
      found = fs::path(line);
    }
  }
  std::error_code error;
  if (!found || !fs::is_directory(*found, error)) return std::nullopt;
  return found;
}

}  // namespace vemlar::platform
