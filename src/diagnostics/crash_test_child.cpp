// Arms the crash evidence in the data directory given first, as the agent does, and then fails in
// the way given second.

#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "core/thread.h"
#include "diagnostics/crash_evidence.h"
#include "platform/fake/fake_computer.h"
#include "testing/process.h"

namespace {

using namespace vemlar;

void escape() { throw std::runtime_error("out of\nluck"); }
void on_named_thread(void (*body)()) { VEMLAR_CHECK(core::start_thread("vemlar-test", body)); }

}  // namespace

int main(int argc, char** argv) {
  VEMLAR_CHECK(argc == 3);
  const platform::FakeComputer computer;
  diagnostics::install_panic_hook(argv[1], computer);
  diagnostics::begin_run(argv[1], core::system_clock(), computer);
  diagnostics::watch_signals(argv[1]);

  const std::map<std::string, std::function<void()>> ways = {
      {"overflow", test::overflow_stack},
      {"thread-overflow", [] { on_named_thread(test::overflow_stack); }},
      {"check", [] { VEMLAR_CHECK(1 == 2); }},
      {"thread-escape", [] { on_named_thread(escape); }},
      {"foreign-escape", [] { std::thread([] { throw 1; }).join(); }},
  };
  ways.at(argv[2])();
  diagnostics::clean_exit(argv[1]);
}
