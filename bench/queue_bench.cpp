// What the queue adds to the cost of the database beneath it. The aims: an enqueue costs at most
// twice a bare insert, however deep the queue, and a lease and confirm of pictures at most three
// times a bare read of the same payloads. The files go to TMPDIR, which should be a real disk.

#include <chrono>

#include <benchmark/benchmark.h>

#include "core/async.h"
#include "queue/schema.h"
#include "queue/test_queue.h"

namespace vemlar::queue {
namespace {

using Stopwatch = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int64_t kRecordBytes = 200;
constexpr int64_t kPictureBytes = 300'000;
constexpr int64_t kInserts = 900;  // Few enough to stay under the row cap.
constexpr int64_t kTurn = 100;
constexpr int64_t kLeaseBytes = 4 * 1024 * 1024;  // The upload's batch.

// One record in one table under the queue's pragmas, as the first version of the queue kept it, and
// nothing else of the queue.
class BareTable {
 public:
  BareTable() {
    VEMLAR_CHECK(db_.script(R"sql(
      CREATE TABLE bare (
        id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload BLOB NOT NULL,
        payload_schema INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL,
        attempts INTEGER NOT NULL DEFAULT 0, next_attempt_at INTEGER NOT NULL DEFAULT 0,
        leased_until INTEGER NOT NULL DEFAULT 0, last_error TEXT);
      CREATE INDEX bare_ready ON bare (next_attempt_at, leased_until);)sql")
                     .has_value());
  }

  Seconds insert(std::string_view payload) {
    const std::string id = core::Uuid::v7(core::system_clock().wall_ms()).to_string();
    const auto began = Stopwatch::now();
    VEMLAR_CHECK(db_.run("INSERT INTO bare (id, kind, payload, created_at) VALUES (?1, ?2, ?3, 1)",
                         {id, "app_usage", sqlite::Blob{payload}}) == 1);
    return Stopwatch::now() - began;
  }

 private:
  test::TempDir dir_;
  sqlite::Connection db_ = store::connect(dir_ / "bare.db", test::kQueueKey).value();
};

struct FilledQueue {
  FilledQueue(int64_t depth, int64_t payload_bytes) {
    queue.close();
    test::fill_queue(queue.path(), depth, payload_bytes);
    queue.open();
  }

  test::TestQueue queue{core::system_clock()};
  core::AsyncRuntime runtime{core::system_clock()};
};

// Timed inside the task, as a producer sees it.
core::Task<Seconds> enqueue(actor::Queue& queue, std::string payload) {
  const auto began = Stopwatch::now();
  const auto id = co_await queue.enqueue(ItemKind::AppUsage, std::move(payload));
  VEMLAR_CHECK(id.has_value());
  co_return Stopwatch::now() - began;
}

core::Task<Seconds> lease_and_confirm(actor::Queue& queue) {
  const auto began = Stopwatch::now();
  const auto items = co_await queue.lease_where(LeaseFilter::any(), 100, kLeaseBytes);
  VEMLAR_CHECK(!items.value().empty());
  std::vector<core::Uuid> ids;
  for (const QueuedItem& item : items.value()) ids.push_back(item.id);
  const auto confirmed = co_await queue.confirm(std::move(ids));
  VEMLAR_CHECK(confirmed.has_value());
  co_return Stopwatch::now() - began;
}

void BareInsert(benchmark::State& state) {
  const std::string payload(kRecordBytes, 'x');
  BareTable table;
  for (auto _ : state) state.SetIterationTime(table.insert(payload).count());
}
BENCHMARK(BareInsert)->Iterations(kInserts)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Takes turns with bare inserts, so that the disk's moods fall on both sides of the ratio. The
// turns are long, since switching at every record slows the bare side and flatters the queue.
void Enqueue(benchmark::State& state) {
  const std::string payload(kRecordBytes, 'x');
  BareTable table;
  FilledQueue filled(state.range(0), kRecordBytes);
  Seconds bare{};
  Seconds queued{};
  int64_t done = 0;
  for (auto _ : state) {
    if (done++ % kTurn == 0) {
      for (int64_t i = 0; i < kTurn; ++i) bare += table.insert(payload);
    }
    const Seconds took = filled.runtime.block_on(enqueue(*filled.queue, payload));
    queued += took;
    state.SetIterationTime(took.count());
  }
  state.counters["ratio_to_bare_insert"] = queued / bare;
}
BENCHMARK(Enqueue)
    ->ArgName("depth")
    ->Arg(0)
    ->Arg(19'000)
    ->Iterations(kInserts)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One upload batch: 100 small records, or the 13 pictures that fit its byte budget. Before each
// lease the same payloads are read bare, and the ratio is to that.
void LeaseAndConfirm(benchmark::State& state) {
  FilledQueue filled(state.range(0), state.range(1));
  test::BareReader bare(filled.queue.path());
  Seconds bare_time{};
  Seconds queued{};
  for (auto _ : state) {
    bare_time += bare.read_next(100, kLeaseBytes);
    const Seconds took = filled.runtime.block_on(lease_and_confirm(*filled.queue));
    queued += took;
    state.SetIterationTime(took.count());
  }
  // Small records cost their commits, which a bare read has none of; the aim is for pictures.
  if (state.range(1) == kPictureBytes) {
    state.counters["bare_select_ms"] =
        1'000 * bare_time.count() / static_cast<double>(state.iterations());
    state.counters["ratio_to_bare_select"] = queued / bare_time;
  }
}
BENCHMARK(LeaseAndConfirm)
    ->ArgNames({"depth", "bytes"})
    ->Args({19'000, kRecordBytes})
    ->Args({1'700, kPictureBytes})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemlar::queue
