#include "queue/actor.h"

#include <future>

#include <gmock/gmock.h>

#include "core/async.h"
#include "core/manual_clock.h"
#include "model/clock_error.h"
#include "queue/test_queue.h"

namespace vemlar::queue::actor {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

constexpr ItemKind kKind = ItemKind::AppUsage;
constexpr std::string_view kBusy = "queue busy — capture should back off";
constexpr std::string_view kNotRunning = "queue actor is not running";

template <typename T>
std::string_view error_text(const QueueResult<T>& result) {
  return result ? "no error" : text(result.error());
}

class QueueHandle : public ::testing::Test {
 protected:
  ~QueueHandle() override { clock_error::forget(); }

  template <typename T>
  QueueResult<T> run(Queue::Answer<T> operation) {
    return runtime_.block_on(std::move(operation));
  }

  template <typename T>
  std::future<QueueResult<T>> start(Queue::Answer<T> operation) {
    return std::async(std::launch::async, &QueueHandle::run<T>, this, std::move(operation));
  }

  std::vector<QueuedItem> lease() {
    return run(queue_->lease_where(LeaseFilter::any(), 100, 1000)).value();
  }

  // Keeps the queue thread in a command until the result is set or dropped.
  std::promise<void> stall() {
    std::promise<void> release;
    std::promise<void> entered;
    const std::future<void> has_entered = entered.get_future();
    EXPECT_TRUE(run(queue_->send(
        [entered = std::move(entered), released = release.get_future()](auto&) mutable {
          entered.set_value();
          released.wait();
        })));
    has_entered.wait();
    return release;
  }

  void fill_channel() {
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(run(queue_->send([](auto&) {})));
  }

  core::ManualClock clock_;
  test::TestQueue queue_{clock_};
  core::AsyncRuntime runtime_{clock_, 2, 1};
};

TEST_F(QueueHandle, LeasesForTwoMinutesUnlessToldOtherwise) {
  const int64_t now = clock_.wall_ms();
  const core::Uuid id = run(queue_->enqueue(kKind, "abc")).value();
  EXPECT_EQ(run(queue_->kind_stats(kKind)), (KindStats{1, 3, now}));
  EXPECT_THAT(lease(), ElementsAre(QueuedItem{id, "app_usage", "abc", 1, now}));

  clock_.advance(119'999ms);
  EXPECT_THAT(lease(), IsEmpty());
  clock_.advance(1ms);
  ASSERT_TRUE(run(queue_->lease_where(LeaseFilter::any(), 1, 0, 7)));
  EXPECT_EQ(queue_.rows().at(0).leased_until, clock_.wall_ms() + 7);

  ASSERT_TRUE(run(queue_->confirm({id})));
  EXPECT_EQ(run(queue_->depth_and_bytes()), store::Totals{});
}

TEST_F(QueueHandle, OnlyFailMakesDeadLetters) {
  const core::Uuid failed = run(queue_->enqueue(kKind, "failed")).value();
  const core::Uuid retried = run(queue_->enqueue(kKind, "retried")).value();
  for (int attempt = 0; attempt < 20; ++attempt) {
    ASSERT_EQ(lease().size(), 2U) << attempt;
    ASSERT_TRUE(run(queue_->fail({failed}, "rejected")));
    ASSERT_TRUE(run(queue_->retry({retried}, "offline")));
    ASSERT_THAT(lease(), IsEmpty());
    clock_.advance(1'350s);
  }
  EXPECT_THAT(lease(), ElementsAre(Field(&QueuedItem::id, retried)));
  EXPECT_EQ(run(queue_->dead_letters()), 1);
  EXPECT_EQ(run(queue_->depth_and_bytes()), (store::Totals{2, 13}));
}

TEST_F(QueueHandle, SettlesClocksBeforeLeasingAndDiscarding) {
  const int64_t wall = clock_.wall_ms();
  ASSERT_TRUE(run(queue_->enqueue(kKind, "first")));
  EXPECT_EQ(lease().at(0).clock_err_s, std::nullopt);

  // The wall clock turns out to be an hour behind, which saves the record from this cut-off.
  clock_error::observe(clock_, wall + 3'600'000);
  EXPECT_EQ(run(queue_->discard_expired(wall + 1'000)), 0);
  ASSERT_TRUE(run(queue_->enqueue(kKind, "second")));
  EXPECT_EQ(lease().at(0).clock_err_s, -3'600);
}

TEST_F(QueueHandle, AFullChannelRefusesEnqueuesAndMakesTheRestWait) {
  std::future<QueueResult<store::Totals>> depth;
  std::future<QueueResult<core::Uuid>> impatient, patient;
  std::promise<void> release = stall();
  fill_channel();

  EXPECT_EQ(error_text(run(queue_->enqueue(kKind, "dropped"))), kBusy);
  depth = start(queue_->depth_and_bytes());
  impatient = start(queue_->enqueue_waiting(kKind, "given up", 1, 5s));
  patient = start(queue_->enqueue_waiting(ItemKind::SessionClockIn, "punch", 2, 6s));
  ASSERT_EQ(clock_.wait_for_alarms(2), 5s);
  clock_.advance(5s);
  EXPECT_EQ(error_text(impatient.get()), kBusy);

  release.set_value();
  EXPECT_TRUE(depth.get());
  EXPECT_TRUE(patient.get());
  EXPECT_THAT(queue_.rows(), ElementsAre(Field(&test::OutboxRow::payload, "punch")));
}

TEST_F(QueueHandle, EveryOneOfManyCallersGetsItsOwnAnswer) {
  std::vector<std::future<QueueResult<core::Uuid>>> answers;
  for (int64_t i = 0; i < 64; ++i) {
    answers.push_back(start(queue_->enqueue_waiting(kKind, "", i, 1h)));
  }
  for (const auto& answer : answers) answer.wait();
  const std::vector<test::OutboxRow> rows = queue_.rows();
  ASSERT_EQ(rows.size(), answers.size());
  for (const test::OutboxRow& row : rows) EXPECT_EQ(answers.at(row.created_at).get(), row.id);
}

TEST_F(QueueHandle, AStoreErrorReachesTheCallerAndTheThreadGoesOn) {
  queue_.close();
  test::fill_queue(queue_.path(), 20'000, 1);
  queue_.open();

  const auto refused = run(queue_->enqueue(kKind, "x"));
  ASSERT_EQ(error_text(refused), "queue store error");
  EXPECT_EQ(refused.error().store->kind, store::StoreError::Kind::Full);
  EXPECT_TRUE(run(queue_->enqueue(ItemKind::SessionClockOut, "{}")));
}

TEST_F(QueueHandle, ShutdownCheckpointsAndTurnsLaterOperationsAway) {
  ASSERT_TRUE(run(queue_->enqueue(kKind, "kept")));
  ASSERT_TRUE(run(queue_->shutdown()));

  std::error_code gone;  // The thread may have closed the database already.
  const auto log_size = std::filesystem::file_size(queue_.path() += "-wal", gone);
  EXPECT_TRUE(gone || log_size == 0);
  EXPECT_EQ(error_text(run(queue_->enqueue(kKind, "late"))), kNotRunning);
  EXPECT_EQ(error_text(run(queue_->depth_and_bytes())), kNotRunning);
  queue_.close();
  EXPECT_EQ(queue_.rows().size(), 1U);
}

}  // namespace
}  // namespace vemlar::queue::actor
