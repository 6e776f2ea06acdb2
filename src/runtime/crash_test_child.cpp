// Arms the crash evidence in the data directory given first, as the agent does, and then fails in
// the way given second.

#include <sys/resource.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "core/thread.h"
#include "platform/fake/fake_computer.h"
#include "runtime/crash_evidence.h"

namespace {

using namespace vemlar;

int descend(int depth) {
  volatile int frame[256] = {depth};
  return depth < 0 ? 0 : descend(frame[0] + 1) + frame[1];
}

void overflow() { descend(0); }
void escape() { throw std::runtime_error("out of\nluck"); }
void on_named_thread(void (*body)()) { VEMLAR_CHECK(core::start_thread("vemlar-test", body)); }

}  // namespace

int main(int argc, char** argv) {
  VEMLAR_CHECK(argc == 3);
  const rlimit no_core_file{0, 0};
  setrlimit(RLIMIT_CORE, &no_core_file);

  const platform::FakeComputer computer;
  diagnostics::install_panic_hook(argv[1], computer);
  diagnostics::begin_run(argv[1], core::system_clock(), computer);
  diagnostics::watch_signals(argv[1]);

  const std::map<std::string, std::function<void()>> ways = {
      {"overflow", overflow},
      {"thread-overflow", [] { on_named_thread(overflow); }},
      {"check", [] { VEMLAR_CHECK(1 == 2); }},
      {"thread-escape", [] { on_named_thread(escape); }},
      {"foreign-escape", [] { std::thread([] { throw 1; }).join(); }},
  };
  ways.at(argv[2])();
  diagnostics::clean_exit(argv[1]);
}
