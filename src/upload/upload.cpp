#include "upload/upload.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/thread.h"
#include "queue/ingest.h"
#include "upload/packs.h"
#include "upload/sent.h"

namespace vemlar::upload {
namespace {

using core::Task;
using core::Uuid;
using queue::ItemKind;
using queue::LeaseFilter;
using queue::QueuedItem;
using queue::actor::Queue;
using Ids = std::vector<Uuid>;
using Kind = UploadError::Kind;

// Longer than the queue's usual lease, to cover the posting of several packs.
constexpr int64_t kPackLeaseMs = 300'000;

struct BlobUploadRequest {
  std::string_view api_version = kApiVersion;
  std::string_view format;
  std::string_view data_base64;
  Uuid event_id;

  static constexpr auto json_record() {
    using T = BlobUploadRequest;
    return json::record(
        json::field("apiVersion", &T::api_version), json::field("format", &T::format),
        json::field("dataBase64", &T::data_base64), json::field("eventId", &T::event_id));
  }
};

struct BlobUploadResponse {
  std::string blob_ref;

  static constexpr auto json_record() {
    return json::record(json::field("blobRef", &BlobUploadResponse::blob_ref));
  }
};

struct IngestAck {
  std::string api_version;
  Ids accepted;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &IngestAck::api_version),
                        json::field("accepted", &IngestAck::accepted));
  }
};

struct RefusedPicture {
  Uuid id;

  static constexpr auto json_record() {
    return json::record(json::field("id", &RefusedPicture::id));
  }
};

struct PackAck {
  std::string api_version;
  std::vector<RefusedPicture> refused;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &PackAck::api_version),
                        json::defaulted("refused", &PackAck::refused));
  }
};

// Trouble that may pass, and says nothing about the records that met it. A rejected credential
// says nothing about them either: they send after re-enrolment.
bool is_not_the_records(const UploadError& error) {
  if (error.kind != Kind::UnexpectedStatus) {
    return error.kind == Kind::HttpClient || error.kind == Kind::CredentialRejected;
  }
  return error.status == 408 || error.status == 429 || error.status >= 500;
}

// Those of `ids` that an answer lists, and the others. Whatever else it lists is not ours to
// settle.
std::pair<Ids, Ids> split_by_listing(const Ids& ids, const std::unordered_set<Uuid>& listed) {
  std::pair<Ids, Ids> split;
  for (const Uuid& id : ids) (listed.contains(id) ? split.first : split.second).push_back(id);
  return split;
}

// Settles the records of a request that failed with `error`, and gives the error of the pass.
Task<UploadError> keep_for_retry(const DeviceClient& client, Queue& queue, Ids ids,
                                 UploadError error, std::string text) {
  // A request that we cut short ourselves was no attempt.
  if (client.past_deadline()) co_return error;
  const auto settle = is_not_the_records(error) ? &Queue::retry : &Queue::fail;
  const auto settled = co_await (queue.*settle)(std::move(ids), std::move(text));
  if (!settled) error = {Kind::Queue};
  co_return error;
}

// Asks for a token first, so that no record is touched while the server is out of reach.
Task<Result<std::vector<QueuedItem>>> lease(DeviceClient& client, Queue& queue, LeaseFilter filter,
                                            size_t max_items, int64_t max_bytes,
                                            std::optional<int64_t> lease_ms = std::nullopt) {
  const auto token = co_await client.access_token();
  if (!token) co_return core::fail(token.error());
  auto rows = co_await queue.lease_where(filter, max_items, max_bytes, lease_ms);
  if (!rows) co_return fail(Kind::Queue);
  co_return std::move(*rows);
}

Result<json::Value> or_encoding_error(ingest::WireResult<json::Value> wire) {
  if (!wire) return fail(Kind::WireEncoding);
  return Result<json::Value>(tl::in_place, std::move(*wire));
}

// A picture that the server has taken once is named by its reference from then on, so that a
// batch sent again does not carry the picture again.
Task<Result<json::Value>> screenshot_event(DeviceClient& client, Queue& queue,
                                           const QueuedItem& row) {
  const auto screenshot = co_await client.runtime().blocking(
      [&] { return json::read<ingest::ScreenshotQueueItem>(row.payload); });
  if (!screenshot || !screenshot->validate_metadata()) co_return fail(Kind::WireEncoding);
  if (row.blob_ref) {
    co_return or_encoding_error(ingest::screenshot_wire_event(row, *screenshot, *row.blob_ref));
  }

  const std::string body = json::write(BlobUploadRequest{
      .format = screenshot->format, .data_base64 = screenshot->data_base64, .event_id = row.id});
  const http::Request request{
      .path = "v1/blobs", .body = body, .timeout = timeout_for_pictures(body.size())};
  const auto blob = co_await client.call<BlobUploadResponse>(request);
  if (!blob) co_return core::fail(blob.error());
  auto event = or_encoding_error(ingest::screenshot_wire_event(row, *screenshot, blob->blob_ref));
  // Only a reference that makes an event is worth keeping. One that cannot be kept costs no more
  // than the picture's posting again at the record's next attempt.
  if (event) std::ignore = co_await queue.keep_blob_ref(row.id, blob->blob_ref);
  co_return event;
}

Task<Result<json::Value>> event_of(DeviceClient& client, Queue& queue, const QueuedItem& row) {
  if (row.kind == text(ItemKind::Screenshot)) {
    co_return co_await screenshot_event(client, queue, row);
  }
  co_return or_encoding_error(ingest::wire_event(row));
}

// Posts the events of the records `ids` and settles those.
Pass post_batch(DeviceClient& client, Queue& queue, Ids ids, std::vector<json::Value> events) {
  const int64_t now_ms = client.runtime().clock().wall_ms();
  const auto batch = ingest::batch_from_events(client.credential().device_id, Uuid::v7(now_ms),
                                               now_ms, std::move(events));
  if (!batch) co_return fail(Kind::WireEncoding);
  const std::string body = json::write(*batch);
  const http::Request request{.path = "v1/ingest", .body = body};
  const auto ack = co_await client.call_versioned<IngestAck>(request);
  if (!ack) {
    co_return core::fail(co_await keep_for_retry(client, queue, ids, ack.error(), "upload failed"));
  }

  const auto [accepted, rejected] =
      split_by_listing(ids, std::unordered_set<Uuid>(ack->accepted.begin(), ack->accepted.end()));
  const auto confirmed = co_await queue.confirm(accepted);
  if (!confirmed) co_return fail(Kind::Queue);
  sent::note_confirmed(accepted);
  // The server may have refused a screenshot for the picture its reference names: the next
  // attempt posts the picture again.
  if (!rejected.empty()) {
    const auto forgotten = co_await queue.forget_blob_refs(rejected);
    if (!forgotten) co_return fail(Kind::Queue);
  }
  const auto failed = co_await queue.fail(rejected, "rejected by server");
  if (!failed) co_return fail(Kind::Queue);
  co_return UploadCounts{.leased = ids.size(),
                         .sent = ids.size(),
                         .accepted = accepted.size(),
                         .rejected = rejected.size()};
}

// A record that yields no event is settled by itself and holds none of the others back.
Pass upload_leased(DeviceClient& client, Queue& queue, std::vector<QueuedItem> rows) {
  std::vector<json::Value> events;
  Ids sent_ids;
  UploadCounts counts;
  for (const QueuedItem& row : rows) {
    Result<json::Value> event = co_await event_of(client, queue, row);
    if (event) {
      events.push_back(std::move(*event));
      sent_ids.push_back(row.id);
      continue;
    }
    const UploadError error = co_await keep_for_retry(client, queue, Ids(1, row.id), event.error(),
                                                      "wire encode or blob upload failed");
    // Nothing more would go through; the rest come back, unblamed, when their lease ends.
    if (error.kind == Kind::Queue || error.kind == Kind::CredentialRejected ||
        client.past_deadline()) {
      co_return core::fail(error);
    }
    counts += {.leased = 1, .failed = 1};
  }
  if (events.empty()) co_return counts;
  const auto posted = co_await post_batch(client, queue, std::move(sent_ids), std::move(events));
  if (!posted) co_return posted;
  co_return counts += *posted;
}

Pass upload_where(DeviceClient& client, Queue& queue, LeaseFilter filter, DrainConfig config) {
  auto rows = co_await lease(client, queue, filter, config.max_items, config.max_bytes);
  if (!rows) co_return core::fail(rows.error());
  co_return co_await upload_leased(client, queue, std::move(*rows));
}

// Posts one pack and settles its records.
Pass upload_pack(DeviceClient& client, Queue& queue, packs::Pack pack) {
  Ids ids;
  for (const packs::PackShot& shot : pack) ids.push_back(shot.id);
  const auto body = co_await client.runtime().blocking([&] { return packs::frame_pack(pack); });
  pack.clear();
  if (!body) {
    const auto failed = co_await queue.fail(ids, "pack framing failed");
    if (!failed) co_return fail(Kind::Queue);
    co_return UploadCounts{.leased = ids.size(), .failed = ids.size()};
  }

  const http::Request request{.path = "v1/packs",
                              .body = *body,
                              .content_type = http::kOctetStream,
                              .timeout = timeout_for_pictures(body->size())};
  const auto ack = co_await client.call_versioned<PackAck>(request);
  if (!ack) {
    co_return core::fail(
        co_await keep_for_retry(client, queue, ids, ack.error(), "pack upload failed"));
  }

  std::unordered_set<Uuid> listed;
  for (const RefusedPicture& picture : ack->refused) listed.insert(picture.id);
  const auto [refused, accepted] = split_by_listing(ids, listed);
  const auto confirmed = co_await queue.confirm(accepted);
  if (!confirmed) co_return fail(Kind::Queue);
  const auto failed = co_await queue.fail(refused, "picture refused");
  if (!failed) co_return fail(Kind::Queue);
  co_return UploadCounts{.leased = ids.size(),
                         .sent = ids.size(),
                         .accepted = accepted.size(),
                         .rejected = refused.size()};
}

// Leaves in `rows` those that cannot travel in a pack. A lease can hold 64 MiB, so each record is
// let go as soon as it is decoded. Reading a picture's JSON and base64 costs more than reading it
// from the disk, so a few threads take a stretch of the lease each; the order stays the lease's.
std::vector<packs::PackShot> take_shots(std::vector<QueuedItem>& rows) {
  struct Stretch {
    std::vector<QueuedItem> rows;
    std::vector<packs::PackShot> shots;
  };
  const auto decode = [](Stretch& stretch) {
    for (QueuedItem& leased : std::exchange(stretch.rows, {})) {
      QueuedItem row = std::move(leased);
      if (auto shot = packs::pack_shot(row)) {
        stretch.shots.push_back(std::move(*shot));
      } else {
        stretch.rows.push_back(std::move(row));
      }
    }
  };

  constexpr size_t kMostThreads = 8;
  const size_t count = std::clamp<size_t>(
      std::min<size_t>(std::thread::hardware_concurrency(), rows.size()), 1, kMostThreads);
  std::vector<Stretch> stretches(count);
  for (size_t i = 0; i < rows.size(); ++i) {
    stretches[i * count / rows.size()].rows.push_back(std::move(rows[i]));
  }
  rows.clear();
  {
    std::vector<std::jthread> helpers;  // Joined at the end of the block.
    for (Stretch& stretch : std::span(stretches).subspan(1)) {
      auto helper = core::start_thread("vemlar-packing", [&] { decode(stretch); });
      if (helper) {
        helpers.push_back(std::move(*helper));
      } else {
        decode(stretch);
      }
    }
    decode(stretches.front());
  }

  std::vector<packs::PackShot> shots;
  for (Stretch& stretch : stretches) {
    std::move(stretch.shots.begin(), stretch.shots.end(), std::back_inserter(shots));
    std::move(stretch.rows.begin(), stretch.rows.end(), std::back_inserter(rows));
  }
  return shots;
}

Pass upload_packs_once(DeviceClient& client, Queue& queue, PacksWire limits) {
  auto rows = co_await lease(client, queue, LeaseFilter::only(ItemKind::Screenshot),
                             packs::shots_limit(limits),
                             static_cast<int64_t>(packs::bytes_limit(limits)), kPackLeaseMs);
  if (!rows) co_return core::fail(rows.error());
  auto shots = co_await client.runtime().blocking([&] { return take_shots(*rows); });

  auto counts = co_await upload_leased(client, queue, std::move(*rows));
  if (!counts) co_return counts;
  std::vector<packs::Pack> planned = packs::plan_packs(std::move(shots), limits);
  for (packs::Pack& pack : planned) {
    const auto posted = co_await upload_pack(client, queue, std::move(pack));
    if (!posted) co_return posted;
    *counts += *posted;
  }
  co_return counts;
}

}  // namespace

UploadCounts& UploadCounts::operator+=(const UploadCounts& other) {
  leased += other.leased;
  sent += other.sent;
  accepted += other.accepted;
  rejected += other.rejected;
  failed += other.failed;
  return *this;
}

core::Millis timeout_for_pictures(size_t body_bytes) {
  constexpr size_t kBytesPerSecond = 65'536;
  return std::chrono::seconds(std::clamp<size_t>(body_bytes / kBytesPerSecond, 30, 240));
}

Pass upload_once(DeviceClient& client, Queue& queue, DrainConfig config) {
  return upload_where(client, queue, LeaseFilter::any(), config);
}

Pass drain_with_packs(DeviceClient& client, Queue& queue, DrainConfig config, PacksWire limits,
                      uint64_t interval_secs, bool forced) {
  auto counts =
      co_await upload_where(client, queue, LeaseFilter::all_but(ItemKind::Screenshot), config);
  if (!counts) co_return counts;

  const auto ready = co_await queue.kind_stats(ItemKind::Screenshot);
  if (!ready) co_return fail(Kind::Queue);
  const int64_t now_ms = client.runtime().clock().wall_ms();
  const bool due =
      forced ? ready->count > 0 : packs::flush_is_due(*ready, limits, interval_secs, now_ms);
  if (!due) co_return counts;

  const auto packed = co_await upload_packs_once(client, queue, limits);
  if (!packed) co_return packed;
  *counts += *packed;
  co_return counts;
}

}  // namespace vemlar::upload
