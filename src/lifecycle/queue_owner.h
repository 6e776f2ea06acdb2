#pragma once

#include <optional>

#include "core/task.h"
#include "core/uuid.h"
#include "runtime/application.h"

// The organisation that the queued records and the kept consent answer were made for, noted in
// "queue-owner" in the data directory. The credential alone cannot tell: it may be lost or
// unreadable, or be replaced while the queue is out of reach or just before a crash.
namespace vemlar::queue_owner {

// Differs from every organisation.
inline constexpr core::Uuid kUnknown{};

// The tenant id on note. When there is none, notes and gives `presumed`; nothing when that fails.
[[nodiscard]] std::optional<core::Uuid> settle(const runtime::Application& app,
                                               const core::Uuid& presumed);

// Deletes what was made for, or allowed to, the former owner, and notes the new one. A queue that
// is dormant keeps its owner, so that the next start hands it over.
[[nodiscard]] core::Task<bool> hand_over(runtime::Application& app, core::Uuid tenant_id);

}  // namespace vemlar::queue_owner
