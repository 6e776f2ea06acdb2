// Whole upload passes against the test server on loopback: the lease, the request, the server's
// reading of it, and the confirmation on the disk.

#include <benchmark/benchmark.h>

#include "upload/upload.h"
#include "upload/upload_fixture.h"

namespace vemlar::upload {
namespace {

template <typename Add, typename StartPass>
void measure(benchmark::State& state, size_t records, Add add_one, StartPass start_pass) {
  test::UploadFixture agent;
  agent.server.stop_recording();
  for (auto _ : state) {
    state.PauseTiming();
    agent.org.intake.forget_records();
    for (size_t i = 0; i < records; ++i) add_one(agent);
    state.ResumeTiming();
    VEMLAR_CHECK(agent.runtime.block_on(start_pass(agent)).value().accepted == records);
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(records),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BatchOf100Records(benchmark::State& state) {
  measure(
      state, 100, [](test::UploadFixture& agent) { agent.add_window(); },
      [](test::UploadFixture& agent) { return upload_once(agent.client, *agent.queue, {}); });
}
BENCHMARK(BatchOf100Records)->UseRealTime()->Unit(benchmark::kMillisecond);

void PackOf30Screenshots(benchmark::State& state) {
  constexpr PacksWire kLimits{.max_bytes = 16'000'000, .max_shots = 30};
  const std::string picture(300'000, 'p');
  const std::string thumbnail(10'000, 't');
  measure(
      state, 30, [&](test::UploadFixture& agent) { agent.add_screenshot(picture, thumbnail); },
      [&](test::UploadFixture& agent) {
        return drain_with_packs(agent.client, *agent.queue, {}, kLimits, 60, /*forced=*/false);
      });
}
BENCHMARK(PackOf30Screenshots)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemlar::upload
