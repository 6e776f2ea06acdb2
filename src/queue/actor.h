#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/task.h"
#include "core/uuid.h"
#include "queue/queue.h"
#include "queue/store.h"

namespace vemlar::queue::actor {

struct QueueError {
  enum class Kind { Store, Busy, NotRunning, SpawnFailed };

  Kind kind;
  std::optional<store::StoreError> store = {};  // Store
  std::error_code os_error = {};                // SpawnFailed
};

[[nodiscard]] std::string_view text(const QueueError& error);

template <typename T>
using QueueResult = core::Result<T, QueueError>;

// Work for the queue thread. It carries its own reply channel, which closes if it is never run.
using Command = std::move_only_function<void(store::QueueStore&)>;

inline constexpr size_t kChannelCapacity = 16;

// The one way to the queue database, which a thread of its own owns. Thread-safe; it must outlive
// the tasks that use it. See QueueStore for what each operation does. All but the plain enqueues
// wait for room when the thread is kChannelCapacity commands behind.
class Queue {
 public:
  template <typename T>
  using Answer = core::Task<QueueResult<T>>;

  [[nodiscard]] static QueueResult<std::shared_ptr<Queue>> spawn(store::QueueStore store);
  // Waits for the commands already accepted, and for the database to close.
  ~Queue();

  // Busy at once, and the record dropped, when the channel is full.
  [[nodiscard]] Answer<core::Uuid> enqueue(ItemKind kind, std::string payload);
  [[nodiscard]] Answer<core::Uuid> enqueue_at(ItemKind kind, std::string payload,
                                              int64_t created_at);
  // For records too precious to drop: Busy only when there was no room for all of `patience`.
  [[nodiscard]] Answer<core::Uuid> enqueue_waiting(ItemKind kind, std::string payload,
                                                   int64_t created_at, core::Millis patience);

  // The lease lasts two minutes unless `lease_ms` says otherwise.
  [[nodiscard]] Answer<std::vector<QueuedItem>> lease_where(
      LeaseFilter filter, size_t limit, int64_t byte_budget,
      std::optional<int64_t> lease_ms = std::nullopt);
  [[nodiscard]] Answer<void> confirm(std::vector<core::Uuid> ids);
  // `error` is a category, never a record's content. The twentieth failure makes a dead letter.
  [[nodiscard]] Answer<void> fail(std::vector<core::Uuid> ids, std::string error);
  // Like fail, for trouble that is not the records' fault: never makes a dead letter.
  [[nodiscard]] Answer<void> retry(std::vector<core::Uuid> ids, std::string error);
  [[nodiscard]] Answer<int64_t> discard_expired(int64_t cutoff);
  [[nodiscard]] Answer<void> keep_blob_ref(core::Uuid id, std::string ref);
  [[nodiscard]] Answer<void> forget_blob_refs(std::vector<core::Uuid> ids);

  [[nodiscard]] Answer<KindStats> kind_stats(ItemKind kind);
  [[nodiscard]] Answer<store::Totals> depth_and_bytes();
  [[nodiscard]] Answer<int64_t> dead_letters();

  [[nodiscard]] Answer<void> save_consent(std::string body, int64_t fetched_at);
  [[nodiscard]] Answer<std::optional<store::KeptConsent>> last_consent();
  [[nodiscard]] Answer<void> forget_consent();

  [[nodiscard]] Answer<int64_t> rewrite_kind(ItemKind kind, store::QueueRewrite rewrite);
  // Every record and the kept consent answer, all or nothing.
  [[nodiscard]] Answer<int64_t> delete_everything();

  // Ends the thread. Whatever stands behind it in the channel, or comes later, gets NotRunning.
  [[nodiscard]] Answer<void> shutdown();

  // For an orderly exit: runs the commands already accepted, turns every later one away with
  // NotRunning, and returns once the database is closed and its log folded into the file. Blocks;
  // call it from one thread only, never from a task of the runtime or the queue thread.
  void close();

  // Done once the channel has accepted the command.
  [[nodiscard]] Answer<void> send(Command command);

 private:
  class Channel;

  explicit Queue(core::Clock& clock);

  // Sends `work` and awaits what it returns. Without `patience` it waits for room for ever.
  template <typename T>
  Answer<T> ask(std::move_only_function<store::StoreResult<T>(store::QueueStore&)> work,
                std::optional<core::Millis> patience = std::nullopt);

  core::Clock& clock_;
  std::unique_ptr<Channel> channel_;
  std::jthread thread_;
};

}  // namespace vemlar::queue::actor
