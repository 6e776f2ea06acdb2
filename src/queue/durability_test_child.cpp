// Works a queue until it is killed, printing a line for each step:
//   "stored ID PAYLOAD" once an enqueue has succeeded,
//   "confirming ID..." before a confirm, and "confirmed" once it has succeeded.

#include <string>
#include <vector>

#include "core/async.h"
#include "core/log.h"
#include "core/random.h"
#include "queue/test_queue.h"

int main(int argc, char** argv) {
  using namespace vemlar;
  VEMLAR_CHECK(argc == 2);
  core::Clock& clock = core::system_clock();
  core::print_line("opening");
  auto store = queue::store::QueueStore::open(argv[1], test::kQueueKey, clock).value();
  const auto handle = queue::actor::Queue::spawn(std::move(store)).value();
  core::AsyncRuntime runtime(clock, 1, 1);

  while (true) {
    for (int i = 0; i < 4; ++i) {
      // Unique, and up to several pages long.
      const std::string payload =
          std::to_string(core::random_u64()) + std::string(core::random_u64() % 3'000, '.');
      const auto id = runtime.block_on(handle->enqueue(queue::ItemKind::AppUsage, payload));
      core::print_line(fmt::format("stored {} {}", id.value().to_string(), payload));
    }

    const auto items = runtime.block_on(handle->lease_where(queue::LeaseFilter::any(), 4, 99'999));
    std::vector<core::Uuid> ids;
    std::string line = "confirming";
    for (const queue::QueuedItem& item : items.value()) {
      ids.push_back(item.id);
      line += ' ' + item.id.to_string();
    }
    core::print_line(line);
    VEMLAR_CHECK(runtime.block_on(handle->confirm(ids)).has_value());
    core::print_line("confirmed");
  }
}
