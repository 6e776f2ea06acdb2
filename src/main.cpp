#include <malloc.h>

#include <cstdlib>

#include "core/log.h"
#include "startup/run.h"

int main() {
  using namespace vemlar;
  // Large blocks (pictures, JPEGs, request bodies) go back to the system when freed. Left to itself
  // the C library raises this bound to the largest block freed so far, and each thread of the
  // blocking pool then holds up to twice that in an arena of its own: the agent grew by a few
  // screenshots' worth every minute.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const std::string error = run::run(run::embedded_site());
  core::print_line("vemlar-agent failed to start: " + error);
  return EXIT_FAILURE;
}
