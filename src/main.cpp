#include <cstdlib>

#include "core/log.h"
#include "startup/run.h"

int main() {
  using namespace vemlar;
  const std::string error = run::run(run::embedded_site());
  core::print_line("vemlar-agent failed to start: " + error);
  return EXIT_FAILURE;
}
