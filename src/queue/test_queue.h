#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "queue/actor.h"
#include "testing/sandbox.h"

namespace vemlar::test {

inline constexpr queue::keystore::Key kQueueKey = {0x00, 0x0a, 0x27, 0xff};

// A queued record as the database holds it.
struct OutboxRow {
  core::Uuid id;
  std::string kind;
  std::string payload;
  int64_t created_at = 0;
  int64_t attempts = 0;
  int64_t next_attempt_at = 0;
  int64_t leased_until = 0;
  std::string last_error;

  bool operator==(const OutboxRow&) const = default;
};

// In the order in which they were queued. Works beside a running queue.
[[nodiscard]] std::vector<OutboxRow> outbox_rows(const std::filesystem::path& path,
                                                 const queue::keystore::Key& key = kQueueKey);

// Runs SQL on a queue's file. A queue that is open must not have rows added, removed or resized.
void alter_queue(const std::filesystem::path& path, const std::string& sql);

// Adds `count` "app_usage" records of `payload_bytes` each to the file of a queue that is not open,
// far faster than enqueuing them. They were captured at 1, 2, 3, ... ms by a right clock.
void fill_queue(const std::filesystem::path& path, int64_t count, int64_t payload_bytes);

// Adds `count` records of one kind, all with `payload`, as fill_queue does, captured at
// `captured_at` + 1, + 2, ... ms.
void fill_queue_with(const std::filesystem::path& path, int64_t count, queue::ItemKind kind,
                     std::string_view payload, int64_t captured_at = 0);

// Reads the payloads that the queue's next lease would take (in capture order, up to `limit` rows
// and the first that does not fit `byte_budget`), on a connection of its own with the queue's
// pragmas: what SQLCipher alone needs to bring those bytes in, for the benchmarks' ratios.
class BareReader {
 public:
  explicit BareReader(const std::filesystem::path& path);

  // How long the reading took, in one transaction.
  std::chrono::duration<double> read_next(size_t limit, int64_t byte_budget);

 private:
  queue::sqlite::Connection db_;
};

// A queue file as agents wrote it before payloads had a table of their own: 1 KiB pages, and
// `count` "screenshot" records whose payloads are first_version_payload(1), (2), ... captured at
// 1, 2, 3, ... ms.
void make_first_version_queue(const std::filesystem::path& path, int64_t count,
                              int64_t payload_bytes);
[[nodiscard]] std::string first_version_payload(int64_t number, int64_t payload_bytes);

// A real queue with its thread, in a temporary folder. Declare it before the AsyncRuntime:
//
//   core::ManualClock clock;
//   test::TestQueue queue{clock};
//   core::AsyncRuntime runtime{clock};
//   ... runtime.block_on(queue->enqueue(kind, payload)); code_under_test(*queue); queue.rows();
class TestQueue {
 public:
  explicit TestQueue(core::Clock& clock);

  [[nodiscard]] queue::actor::Queue& operator*() const { return *handle_; }
  [[nodiscard]] queue::actor::Queue* operator->() const { return handle_.get(); }
  [[nodiscard]] const std::shared_ptr<queue::actor::Queue>& handle() const { return handle_; }

  [[nodiscard]] std::filesystem::path path() const { return dir_ / "queue.db"; }
  [[nodiscard]] std::vector<OutboxRow> rows() const { return outbox_rows(path()); }

  // Close and open again for a restart. Nobody else may hold the handle then.
  void close() { handle_.reset(); }
  void open();

 private:
  core::Clock& clock_;
  TempDir dir_;
  std::shared_ptr<queue::actor::Queue> handle_;
};

}  // namespace vemlar::test
