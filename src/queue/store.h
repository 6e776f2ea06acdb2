#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/uuid.h"
#include "queue/keystore.h"
#include "queue/queue.h"
#include "queue/sqlite.h"
#include "queue/store_error.h"

namespace vemlar::queue::store {

// How the queued records of one kind are changed when they may no longer be sent as they are.
class QueueRewrite {
 public:
  [[nodiscard]] static QueueRewrite delete_all() { return QueueRewrite(std::nullopt); }
  // Removes these top-level members from every payload that is a JSON object.
  [[nodiscard]] static QueueRewrite strip_members(std::vector<std::string> names) {
    return QueueRewrite(std::move(names));
  }

  // Nothing for delete_all.
  [[nodiscard]] const std::optional<std::vector<std::string>>& members() const { return members_; }

  bool operator==(const QueueRewrite&) const = default;

 private:
  explicit QueueRewrite(std::optional<std::vector<std::string>> members)
      : members_(std::move(members)) {}

  std::optional<std::vector<std::string>> members_;
};

// The whole outbox, leased records and dead letters included.
struct Totals {
  int64_t rows = 0;
  int64_t bytes = 0;  // Of the payloads.

  bool operator==(const Totals&) const = default;
};

struct KeptConsent {
  std::string body;
  int64_t fetched_at = 0;

  bool operator==(const KeptConsent&) const = default;
};

// Leased records whose payloads are still to be read, each with its payload's length.
struct Lease {
  std::vector<QueuedItem> items;
  std::vector<int64_t> payload_bytes;
};

// Whether a failure brings a record closer to being a dead letter.
enum class Attempt { Counted, NotCounted };

// The encrypted outbox. Not thread-safe, and the only writer of its file while it lives. An
// operation that succeeds is on the disk; one that fails has changed nothing. Ids of records that
// are gone are passed over.
class QueueStore {
 public:
  [[nodiscard]] static StoreResult<QueueStore> open(const std::filesystem::path& path,
                                                    const keystore::Key& key, core::Clock& clock);

  [[nodiscard]] core::Clock& clock() const { return *clock_; }

  // A full queue refuses the new record; nothing is ever evicted for it.
  [[nodiscard]] StoreResult<core::Uuid> enqueue(ItemKind kind, std::string_view payload,
                                                int64_t created_at);

  [[nodiscard]] int64_t depth() const { return totals_.rows; }
  [[nodiscard]] int64_t total_bytes() const { return totals_.bytes; }
  [[nodiscard]] StoreResult<int64_t> dead_letter_depth();
  [[nodiscard]] StoreResult<KindStats> kind_stats(std::string_view kind, int64_t now);

  // Takes ready records in capture order up to the first that does not fit the budget (the very
  // first is taken however large), and hides them from other leases for `lease_ms`.
  [[nodiscard]] StoreResult<std::vector<QueuedItem>> lease_where(LeaseFilter filter, size_t limit,
                                                                 int64_t byte_budget,
                                                                 int64_t lease_ms, int64_t now);
  // The same in two steps, so that the payloads can be read a few at a time between other work.
  // A record deleted in between (with its kind, say) is left out by read_payloads.
  [[nodiscard]] StoreResult<Lease> lease_without_payloads(LeaseFilter filter, size_t limit,
                                                          int64_t byte_budget, int64_t lease_ms,
                                                          int64_t now);
  [[nodiscard]] StoreResult<std::vector<QueuedItem>> read_payloads(std::vector<QueuedItem> items);
  [[nodiscard]] StoreResult<void> confirm(std::span<const core::Uuid> ids);
  // Keeps the server's reference to a queued screenshot's picture until the record goes; nothing
  // for a record that is gone.
  [[nodiscard]] StoreResult<void> keep_blob_ref(const core::Uuid& id, std::string_view ref);
  [[nodiscard]] StoreResult<void> forget_blob_refs(std::span<const core::Uuid> ids);
  // Ends the records' lease and has them wait out a back-off.
  [[nodiscard]] StoreResult<void> reschedule(std::span<const core::Uuid> ids,
                                             std::string_view error, int64_t now, Attempt attempt);
  // Deletes the records whose capture time, corrected by their clock error, is before `cutoff`.
  [[nodiscard]] StoreResult<int64_t> discard_expired(int64_t cutoff);

  // Works out the clock error of every record of this run that has none yet. `anchor` is the true
  // time less the steady clock.
  [[nodiscard]] StoreResult<int64_t> settle_clock(int64_t anchor);

  [[nodiscard]] StoreResult<void> save_consent(std::string_view body, int64_t fetched_at);
  [[nodiscard]] StoreResult<std::optional<KeptConsent>> last_consent();
  [[nodiscard]] StoreResult<void> forget_consent();

  // Gives the number of records deleted or changed.
  [[nodiscard]] StoreResult<int64_t> rewrite_kind(std::string_view kind,
                                                  const QueueRewrite& rewrite);
  // Deletes every record, whose number it gives, and the kept consent answer: all or nothing.
  [[nodiscard]] StoreResult<int64_t> delete_everything();

  // Moves the write-ahead log into the database file, if it can.
  void checkpoint();

 private:
  QueueStore(sqlite::Connection db, core::Clock& clock, Totals totals)
      : db_(std::move(db)), clock_(&clock), totals_(totals) {}

  // Runs `body` in a transaction, with totals to bring up to date that count only if it commits.
  template <typename F>
  auto change_outbox(F body);

  StoreResult<Lease> lease_rows(LeaseFilter filter, size_t limit, int64_t byte_budget,
                                int64_t lease_ms, int64_t now);
  StoreResult<std::vector<QueuedItem>> fill_payloads(std::vector<QueuedItem> items);

  sqlite::Connection db_;
  core::Clock* clock_;
  Totals totals_;  // Kept here because adding them up reads the whole outbox.
};

}  // namespace vemlar::queue::store
