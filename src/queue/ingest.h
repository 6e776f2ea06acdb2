#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/uuid.h"
#include "queue/payloads.h"
#include "queue/queue.h"

// The events and batches that the server ingests, made from queued records.
namespace vemlar::ingest {

struct WireError {
  enum class Code { UnknownKind, BadPayload, Contract, TimeOutOfRange };

  Code code;
  std::string kind = {};    // The record's, except for TimeOutOfRange.
  std::string detail = {};  // The read error, or the message of the broken rule.
  int64_t time_ms = 0;      // For TimeOutOfRange.

  bool operator==(const WireError&) const = default;
};

template <typename T>
using WireResult = core::Result<T, WireError>;

// The one form of a time on the wire, such as "1970-01-01T00:00:01.5Z", for the years 0000 to 9999.
[[nodiscard]] WireResult<std::string> iso_from_ms(int64_t unix_ms);

// The event of any record but a screenshot.
[[nodiscard]] WireResult<json::Value> wire_event(const queue::QueuedItem& item);

// The event of a screenshot whose picture the server holds as `blob_ref`.
[[nodiscard]] WireResult<json::Value> screenshot_wire_event(const queue::QueuedItem& item,
                                                            const ScreenshotQueueItem& screenshot,
                                                            std::string blob_ref);

// The body of a post to "v1/ingest".
[[nodiscard]] WireResult<json::Value> batch_from_events(const core::Uuid& device_id,
                                                        const core::Uuid& batch_id,
                                                        int64_t sent_at_ms,
                                                        std::vector<json::Value> events);

}  // namespace vemlar::ingest
