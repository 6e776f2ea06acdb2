// Claims the instance lock as the agent does and says how it went. Then, by its argument:
//   stay     keeps the lock until killed
//   restart  executes itself again, as a restart of the agent does

#include <unistd.h>

#include <string_view>
#include <thread>

#include "core/log.h"
#include "startup/instance.h"

int main(int argc, char** argv) {
  using namespace vemlar;
  instance::hold([](core::Millis pause) {
    core::log("busy, waiting {} ms", pause.count());
    std::this_thread::sleep_for(pause);
  });
  core::log("{} copy", instance::SECOND ? "second" : "first");

  const std::string_view then = argc > 1 ? argv[1] : "";
  if (then == "stay") pause();
  if (then == "restart") execl(argv[0], argv[0], nullptr);
}
