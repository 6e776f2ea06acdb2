#pragma once

#include <cstddef>
#include <cstdint>

#include "core/clock.h"
#include "core/task.h"
#include "model/packs_wire.h"
#include "queue/actor.h"
#include "upload/client.h"

// One pass of the upload: lease records, send them, and settle each in the queue by the answer. A
// record is deleted only once the server has said that it has it. One that a failed pass could not
// settle stays leased, and comes back when its lease ends.
namespace vemlar::upload {

struct DrainConfig {
  size_t max_items = 100;  // Of one lease that goes as a batch.
  int64_t max_bytes = 4 * 1024 * 1024;
  core::Millis idle_wait{30'000};   // After a pass that leased nothing.
  core::Millis error_wait{15'000};  // After a pass that failed.
};

struct UploadCounts {
  size_t leased = 0;
  size_t sent = 0;
  size_t accepted = 0;
  size_t rejected = 0;
  size_t failed = 0;  // Leased, but never sent.

  UploadCounts& operator+=(const UploadCounts& other);
  bool operator==(const UploadCounts&) const = default;
};

using Pass = core::Task<Result<UploadCounts>>;

// The time allowed for posting pictures, which grows with them so that a slow link gets there.
[[nodiscard]] core::Millis timeout_for_pictures(size_t body_bytes);

// Records of every kind as one batch of events, each screenshot's picture going ahead as a blob.
[[nodiscard]] Pass upload_once(DeviceClient& client, queue::actor::Queue& queue,
                               DrainConfig config);

// All but the screenshots as one batch; then the screenshots in packs, when they are due or
// `forced`.
[[nodiscard]] Pass drain_with_packs(DeviceClient& client, queue::actor::Queue& queue,
                                    DrainConfig config, PacksWire limits, uint64_t interval_secs,
                                    bool forced);

}  // namespace vemlar::upload
