#include "core/log.h"

#include <cstdio>
#include <string>

namespace vemlar::core {

void print_line(std::string_view line) {
  const std::string whole = std::string(line) + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace vemlar::core
