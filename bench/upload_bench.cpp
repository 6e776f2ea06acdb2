// Whole upload passes against the test server on loopback: the lease, the request, the server's
// reading of it, and the confirmation on the disk. The aims: a pack of 30 screenshots at 250
// records a second or more, beside the bare read of the same payloads; and enqueues that a
// draining backlog neither turns away nor slows to more than twice their idle time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "upload/upload.h"
#include "upload/upload_fixture.h"

namespace vemlar::upload {
namespace {

using Stopwatch = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr PacksWire kLimits{.max_bytes = 16'000'000, .max_shots = 30};

template <typename Add, typename StartPass, typename BeforePass>
void measure(benchmark::State& state, size_t records, Add add_one, StartPass start_pass,
             BeforePass before_pass) {
  test::UploadFixture agent;
  agent.server.stop_recording();
  for (auto _ : state) {
    state.PauseTiming();
    agent.org.intake.forget_records();
    for (size_t i = 0; i < records; ++i) add_one(agent);
    before_pass(agent);
    state.ResumeTiming();
    VEMLAR_CHECK(agent.runtime.block_on(start_pass(agent)).value().accepted == records);
  }
  state.counters["records"] = benchmark::Counter(static_cast<double>(records),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BatchOf100Records(benchmark::State& state) {
  measure(
      state, 100, [](test::UploadFixture& agent) { agent.add_window(); },
      [](test::UploadFixture& agent) { return upload_once(agent.client, *agent.queue, {}); },
      [](test::UploadFixture&) {});
}
BENCHMARK(BatchOf100Records)->UseRealTime()->Unit(benchmark::kMillisecond);

void PackOf30Screenshots(benchmark::State& state) {
  const std::string picture(300'000, 'p');
  const std::string thumbnail(10'000, 't');
  Seconds bare{};
  measure(
      state, 30, [&](test::UploadFixture& agent) { agent.add_screenshot(picture, thumbnail); },
      [&](test::UploadFixture& agent) {
        return drain_with_packs(agent.client, *agent.queue, {}, kLimits, 60, /*forced=*/false);
      },
      [&](test::UploadFixture& agent) {
        bare += test::BareReader(agent.queue.path()).read_next(30, kLimits.max_bytes);
      });
  state.counters["bare_read_ms"] = 1'000 * bare.count() / static_cast<double>(state.iterations());
}
BENCHMARK(PackOf30Screenshots)->UseRealTime()->Unit(benchmark::kMillisecond);

core::Task<Seconds> enqueue_small(queue::actor::Queue& queue, std::atomic<int>& refused) {
  const auto began = Stopwatch::now();
  const auto id = co_await queue.enqueue(queue::ItemKind::ActiveWindow, R"({"appName":"Mail"})");
  if (!id) refused.fetch_add(1);
  co_return Stopwatch::now() - began;
}

// Enqueues a small record every 100 ms for as long as `keep_going` says, and gives the times.
template <typename Until>
std::vector<Seconds> produce(test::UploadFixture& agent, std::atomic<int>& refused,
                             Until keep_going) {
  std::vector<Seconds> times;
  while (keep_going(times.size())) {
    const auto next = Stopwatch::now() + std::chrono::milliseconds(100);
    times.push_back(agent.runtime.block_on(enqueue_small(*agent.queue, refused)));
    std::this_thread::sleep_until(next);
  }
  return times;
}

double median_ms(std::vector<Seconds> times) {
  std::sort(times.begin(), times.end());
  return 1'000 * times.at(times.size() / 2).count();
}

// 2,000 screenshots of 250 kB queued: about as many as the byte cap allows.
void EnqueueWhileABacklogDrains(benchmark::State& state) {
  constexpr int64_t kBacklog = 2'000;
  const std::string picture(180'000, 'p');
  const std::string thumbnail(10'000, 't');
  for (auto _ : state) {
    test::UploadFixture agent;
    agent.server.stop_recording();
    ingest::ScreenshotQueueItem shot{1920, 1080, "jpeg", picture.size(),
                                     core::base64_encode(picture)};
    shot.thumb_base64 = core::base64_encode(thumbnail);
    agent.queue.close();
    test::fill_queue_with(agent.queue.path(), kBacklog, queue::ItemKind::Screenshot,
                          json::write(shot), agent.clock.wall_ms() - kBacklog);
    agent.queue.open();

    std::atomic<int> refused = 0;
    const std::vector<Seconds> idle =
        produce(agent, refused, [](size_t done) { return done < 30; });

    std::atomic<bool> drained = false;
    const auto began = Stopwatch::now();
    std::jthread drain([&] {
      size_t sent = 0;
      while (sent < kBacklog) {
        const auto pass = agent.runtime.block_on(
            drain_with_packs(agent.client, *agent.queue, {}, kLimits, 60, /*forced=*/true));
        sent += pass.value().accepted;
      }
      drained = true;
    });
    const std::vector<Seconds> draining = produce(agent, refused, [&](size_t) { return !drained; });
    const Seconds drain_time = Stopwatch::now() - began;

    state.counters["busy_refusals"] = refused.load();
    state.counters["idle_ms"] = median_ms(idle);
    state.counters["draining_ms"] = median_ms(draining);
    state.counters["ratio_to_idle"] = median_ms(draining) / median_ms(idle);
    state.counters["drained_records_per_s"] = kBacklog / drain_time.count();
    state.SetIterationTime(drain_time.count());
  }
}
BENCHMARK(EnqueueWhileABacklogDrains)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vemlar::upload
