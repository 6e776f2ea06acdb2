// What /proc says of one process, for the benchmarks that measure the shipped agent from outside.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "core/files.h"

namespace vemlar::bench {

// /proc/<pid>/<file>, or empty once the process has gone.
inline std::string proc_file(pid_t pid, std::string_view file) {
  return core::read_file(fmt::format("/proc/{}/{}", pid, file)).value_or("");
}

// A "Name:  N kB" line of /proc/<pid>/<file> (status, smaps_rollup) in MiB; 0 when absent.
inline double kb_line_mib(pid_t pid, std::string_view file, std::string_view field) {
  const std::string text = proc_file(pid, file);
  const size_t at = text.find(fmt::format("\n{}:", field));
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + field.size() + 2) / 1024;
}

// CPU time of one process so far, in ms.
inline double cpu_ms(pid_t pid) {
  const std::string text = proc_file(pid, "stat");
  const size_t end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  // After the name: state, then 10 fields before utime and stime.
  std::istringstream fields(text.substr(end_of_name + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace vemlar::bench
