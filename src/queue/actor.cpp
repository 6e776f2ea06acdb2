#include "queue/actor.h"

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/notification.h"
#include "core/oneshot.h"
#include "core/panic.h"
#include "core/thread.h"
#include "model/clock_error.h"

namespace vemlar::queue::actor {
namespace {

using store::QueueStore;
using store::StoreResult;
using Kind = QueueError::Kind;

constexpr int64_t kDefaultLeaseMs = 120'000;
// About a millisecond of reading.
constexpr int64_t kPayloadTurnBytes = 512 * 1024;

// A failure leaves the records unsettled for the next try; it must not hold up their upload.
void settle_clocks(QueueStore& store) {
  if (const auto anchor = clock_error::anchor()) std::ignore = store.settle_clock(*anchor);
}

auto rescheduling(std::vector<core::Uuid> ids, std::string error, store::Attempt attempt) {
  return [ids = std::move(ids), error = std::move(error), attempt](QueueStore& store) {
    return store.reschedule(ids, error, store.clock().wall_ms(), attempt);
  };
}

}  // namespace

std::string_view text(const QueueError& error) {
  switch (error.kind) {
    case Kind::Store:
      return "queue store error";
    case Kind::Busy:
      return "queue busy — capture should back off";
    case Kind::NotRunning:
      return "queue actor is not running";
    case Kind::SpawnFailed:
      return "failed to start queue actor";
  }
  std::unreachable();
}

// Tasks send, suspended while it is full; the queue thread receives, blocked while it is empty.
class Queue::Channel {
 public:
  Answer<void> send(Command command, core::Clock& clock, std::optional<core::Millis> patience) {
    const int64_t began = clock.steady_ms();
    while (true) {
      core::Waiter waiter(room_);
      const QueueResult<void> offered = offer(command);
      if (offered || offered.error().kind != Kind::Busy) co_return offered;
      if (patience) {
        const core::Millis left = *patience - core::Millis(clock.steady_ms() - began);
        if (left <= core::Millis::zero()) co_return offered;
        co_await waiter.wait_for(clock, left);
      } else {
        co_await waiter.wait();
      }
    }
  }

  // Empty once the channel is closed and drained.
  Command receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !commands_.empty(); });
    if (commands_.empty()) return nullptr;
    Command command = std::move(commands_.front());
    commands_.pop_front();
    lock.unlock();
    room_.notify_waiters();
    return command;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_one();
    room_.notify_waiters();
  }

 private:
  // Takes `command` only when it succeeds.
  QueueResult<void> offer(Command& command) {
    std::lock_guard lock(mutex_);
    if (closed_) return core::fail(QueueError{Kind::NotRunning});
    if (commands_.size() == kChannelCapacity) return core::fail(QueueError{Kind::Busy});
    commands_.push_back(std::move(command));
    changed_.notify_one();
    return {};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  core::Notification room_;
  std::deque<Command> commands_;
  bool closed_ = false;
};

Queue::Queue(core::Clock& clock) : clock_(clock), channel_(std::make_unique<Channel>()) {}

Queue::~Queue() { close(); }

void Queue::close() {
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

QueueResult<std::shared_ptr<Queue>> Queue::spawn(QueueStore store) {
  std::shared_ptr<Queue> queue(new Queue(store.clock()));
  auto run = [store = std::move(store), &channel = *queue->channel_]() mutable {
    QueueStore owned = std::move(store);  // Closed as the thread ends, which deletes the log.
    while (Command command = channel.receive()) core::run_guarded([&] { command(owned); });
    owned.checkpoint();
  };
  auto thread = core::start_thread("vemlar-queue", std::move(run));
  if (!thread) return core::fail(QueueError{.kind = Kind::SpawnFailed, .os_error = thread.error()});
  queue->thread_ = std::move(*thread);
  return queue;
}

template <typename T>
Queue::Answer<T> Queue::ask(std::move_only_function<StoreResult<T>(QueueStore&)> work,
                            std::optional<core::Millis> patience) {
  core::OneShot<StoreResult<T>> reply;
  Command command = [work = std::move(work), sender = reply.sender()](QueueStore& store) mutable {
    sender.send(work(store));
  };
  const QueueResult<void> sent = co_await channel_->send(std::move(command), clock_, patience);
  if (!sent) co_return core::fail(sent.error());

  std::optional<StoreResult<T>> answer = co_await reply.receive();
  if (!answer) co_return core::fail(QueueError{Kind::NotRunning});
  co_return std::move(*answer).map_error([](store::StoreError error) {
    return QueueError{Kind::Store, std::move(error)};
  });
}

Queue::Answer<void> Queue::send(Command command) {
  return channel_->send(std::move(command), clock_, std::nullopt);
}

Queue::Answer<core::Uuid> Queue::enqueue(ItemKind kind, std::string payload) {
  return enqueue_at(kind, std::move(payload), clock_.wall_ms());
}

Queue::Answer<core::Uuid> Queue::enqueue_at(ItemKind kind, std::string payload,
                                            int64_t created_at) {
  return enqueue_waiting(kind, std::move(payload), created_at, core::Millis::zero());
}

Queue::Answer<core::Uuid> Queue::enqueue_waiting(ItemKind kind, std::string payload,
                                                 int64_t created_at, core::Millis patience) {
  auto work = [kind, payload = std::move(payload), created_at](QueueStore& store) {
    return store.enqueue(kind, payload, created_at);
  };
  return ask<core::Uuid>(std::move(work), patience);
}

// The payloads are read a few at a time, each turn a command of its own, so that an enqueue need
// not wait for a whole lease of pictures to be read.
Queue::Answer<std::vector<QueuedItem>> Queue::lease_where(LeaseFilter filter, size_t limit,
                                                          int64_t byte_budget,
                                                          std::optional<int64_t> lease_ms) {
  auto leasing = [=](QueueStore& store) {
    settle_clocks(store);
    return store.lease_without_payloads(
        filter, limit, byte_budget, lease_ms.value_or(kDefaultLeaseMs), store.clock().wall_ms());
  };
  auto lease = co_await ask<store::Lease>(std::move(leasing));
  if (!lease) co_return core::fail(std::move(lease.error()));

  std::vector<QueuedItem> items;
  items.reserve(lease->items.size());
  for (size_t begin = 0, end = 0; begin < lease->items.size(); begin = end) {
    int64_t bytes = 0;
    do {
      bytes += lease->payload_bytes[end++];
    } while (end < lease->items.size() && bytes + lease->payload_bytes[end] <= kPayloadTurnBytes);
    std::vector<QueuedItem> turn(std::make_move_iterator(lease->items.begin() + begin),
                                 std::make_move_iterator(lease->items.begin() + end));
    std::move_only_function<StoreResult<std::vector<QueuedItem>>(QueueStore&)> reading =
        [turn = std::move(turn)](QueueStore& store) mutable {
          return store.read_payloads(std::move(turn));
        };
    auto read = co_await ask<std::vector<QueuedItem>>(std::move(reading));
    if (!read) co_return core::fail(std::move(read.error()));
    std::move(read->begin(), read->end(), std::back_inserter(items));
  }
  co_return items;
}

Queue::Answer<void> Queue::confirm(std::vector<core::Uuid> ids) {
  return ask<void>([ids = std::move(ids)](QueueStore& store) { return store.confirm(ids); });
}

Queue::Answer<void> Queue::fail(std::vector<core::Uuid> ids, std::string error) {
  return ask<void>(rescheduling(std::move(ids), std::move(error), store::Attempt::Counted));
}

Queue::Answer<void> Queue::retry(std::vector<core::Uuid> ids, std::string error) {
  return ask<void>(rescheduling(std::move(ids), std::move(error), store::Attempt::NotCounted));
}

Queue::Answer<void> Queue::keep_blob_ref(core::Uuid id, std::string ref) {
  return ask<void>(
      [id, ref = std::move(ref)](QueueStore& store) { return store.keep_blob_ref(id, ref); });
}

Queue::Answer<void> Queue::forget_blob_refs(std::vector<core::Uuid> ids) {
  return ask<void>(
      [ids = std::move(ids)](QueueStore& store) { return store.forget_blob_refs(ids); });
}

Queue::Answer<int64_t> Queue::discard_expired(int64_t cutoff) {
  return ask<int64_t>([cutoff](QueueStore& store) {
    settle_clocks(store);
    return store.discard_expired(cutoff);
  });
}

Queue::Answer<KindStats> Queue::kind_stats(ItemKind kind) {
  return ask<KindStats>([kind](QueueStore& store) {
    return store.kind_stats(queue::text(kind), store.clock().wall_ms());
  });
}

Queue::Answer<store::Totals> Queue::depth_and_bytes() {
  return ask<store::Totals>([](QueueStore& store) {
    return store::Totals{store.depth(), store.total_bytes()};
  });
}

Queue::Answer<int64_t> Queue::dead_letters() {
  return ask<int64_t>(&QueueStore::dead_letter_depth);
}

Queue::Answer<void> Queue::save_consent(std::string body, int64_t fetched_at) {
  return ask<void>([body = std::move(body), fetched_at](QueueStore& store) {
    return store.save_consent(body, fetched_at);
  });
}

Queue::Answer<std::optional<store::KeptConsent>> Queue::last_consent() {
  return ask<std::optional<store::KeptConsent>>(&QueueStore::last_consent);
}

Queue::Answer<void> Queue::forget_consent() { return ask<void>(&QueueStore::forget_consent); }

Queue::Answer<int64_t> Queue::rewrite_kind(ItemKind kind, store::QueueRewrite rewrite) {
  return ask<int64_t>([kind, rewrite = std::move(rewrite)](QueueStore& store) {
    return store.rewrite_kind(queue::text(kind), rewrite);
  });
}

Queue::Answer<int64_t> Queue::delete_everything() {
  return ask<int64_t>(&QueueStore::delete_everything);
}

Queue::Answer<void> Queue::shutdown() {
  return ask<void>([&channel = *channel_](QueueStore& store) -> StoreResult<void> {
    channel.close();
    while (channel.receive()) {
    }
    store.checkpoint();
    return {};
  });
}

}  // namespace vemlar::queue::actor
