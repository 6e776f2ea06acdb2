#include "platform/linux/linux_computer.h"

#include "core/files.h"
#include "core/text.h"

namespace vemlar::platform {
namespace {

// What follows `prefix` on the first line that begins with it.
std::string_view after_prefix(std::string_view lines, std::string_view prefix) {
  while (!lines.empty()) {
    const std::string_view line = core::trim(core::pop_field(lines, '\n'));
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return {};
}

// A variable of a file of shell-style assignments, such as os-release; empty when it is not set.
std::string variable(std::string_view assignments, const std::string& name) {
  std::string_view quoted = after_prefix(assignments, name + '=');
  const bool literal = quoted.starts_with('\'');
  if (quoted.size() >= 2 && (literal || quoted.front() == '"') && quoted.back() == quoted.front()) {
    quoted = quoted.substr(1, quoted.size() - 2);
  }
  std::string value;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (!literal && quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    value += quoted[i];
  }
  return std::string(core::trim(value));
}

}  // namespace

std::string LinuxComputer::contents(const char* file) const {
  return core::to_valid_utf8(core::read_file(root_ / file).value_or(""));
}

std::string LinuxComputer::os_version() const {
  std::string release = contents("etc/os-release");
  if (release.empty()) release = contents("usr/lib/os-release");
  if (std::string pretty = variable(release, "PRETTY_NAME"); !pretty.empty()) return pretty;
  return std::string(core::trim(variable(release, "NAME") + ' ' + variable(release, "VERSION_ID")));
}

std::optional<int64_t> LinuxComputer::boot_time_s() const {
  return core::parse_integer<int64_t>(after_prefix(contents("proc/stat"), "btime "));
}

std::string LinuxComputer::name() const {
  std::string name = variable(contents("etc/machine-info"), "PRETTY_HOSTNAME");
  if (name.empty()) name = core::trim(contents("proc/sys/kernel/hostname"));
  return name.empty() ? "Unknown device" : name;
}

std::optional<std::filesystem::path> LinuxComputer::executable_path() const {
  std::error_code error;
  std::string path = std::filesystem::read_symlink(root_ / "proc/self/exe", error);
  if (error) return std::nullopt;
  // The kernel's mark on a program that an update has replaced; the new one is at the same path.
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
  return path;
}

}  // namespace vemlar::platform
