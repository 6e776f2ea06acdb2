#include "testserver/intake.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base64.h"
#include "core/saturating.h"
#include "core/time_format.h"

namespace vemlar::testserver {
namespace {

using core::Uuid;

constexpr int64_t kOldestAcceptedMs = int64_t{14} * 24 * 60 * 60 * 1000;
constexpr std::string_view kScreenshotType = "activity.screenshot.captured";

// The members that an event of each type must have.
const std::map<std::string_view, std::vector<std::string_view>> kRequiredMembers = {
    {kScreenshotType, {"monitor", "image", "blobRef"}},
    {"activity.idle.sampled", {"windowSeconds", "activityPercent", "sampleCount"}},
    {"activity.window.observed", {"appName"}},
    {"activity.session.clocked_in", {}},
    {"activity.session.clocked_out", {}},
    {"activity.session.paused", {}},
    {"activity.session.resumed", {}},
    {"activity.app.used", {"appName", "seconds", "sampleCount"}},
    {"activity.policy.blocked", {"domain", "ruleKind", "rulePattern"}},
    {"activity.usb.changed", {"action", "name", "kind"}},
    {"activity.idle.period", {"seconds"}},
    {"activity.idle.cut", {"appName", "seconds"}},
};

// Nothing when `object` lacks the member or it is no T.
template <typename T>
std::optional<T> member(const json::Value& object, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  auto value = json::from_value<T>(object[key]);
  return value ? std::optional<T>(std::move(*value)) : std::nullopt;
}

// Nothing unless it is a JSON object of this version of the protocol.
std::optional<json::Value> read_v1(std::string_view text) {
  auto body = json::parse(text);
  if (!body || member<std::string>(*body, "apiVersion") != "v1") return std::nullopt;
  return std::optional<json::Value>(std::in_place, std::move(*body));
}

bool is_sound_event(const json::Value& event) {
  const auto required = kRequiredMembers.find(member<std::string>(event, "type").value_or(""));
  return required != kRequiredMembers.end() && member<int>(event, "payloadSchema") == 1 &&
         std::all_of(required->second.begin(), required->second.end(),
                     [&](std::string_view key) { return event.contains(key); });
}

// Takes `count` bytes off `bytes`; nothing when it has fewer or that would be none.
std::optional<std::string_view> take(std::string_view& bytes, std::optional<size_t> count) {
  if (!count || *count == 0 || *count > bytes.size()) return std::nullopt;
  const std::string_view taken = bytes.substr(0, *count);
  bytes.remove_prefix(*count);
  return taken;
}

Uuid pack_id_of(const std::vector<Intake::Record>& shots) {
  std::set<Uuid> ids;
  for (const Intake::Record& shot : shots) ids.insert(shot.id);
  std::string name;
  for (const Uuid& id : ids) name.append(id.bytes.begin(), id.bytes.end());
  return Uuid::v5(*Uuid::parse("6ba7b812-9dad-11d1-80b4-00c04fd430c8"), name);
}

core::Result<std::vector<Intake::Record>, const char*> unpack(std::string_view body) {
  size_t length = 0;
  for (const unsigned char byte : take(body, 4).value_or("")) length = length * 256 + byte;
  const auto manifest = read_v1(take(body, length).value_or(""));
  if (!manifest) return core::fail("unreadable manifest");

  std::vector<Intake::Record> shots;
  const auto entries = member<std::vector<json::Value>>(*manifest, "shots");
  if (!entries || entries->empty()) return core::fail("no shots");
  for (const json::Value& entry : *entries) {
    const auto id = member<Uuid>(entry, "id");
    const auto thumbnail = take(body, member<size_t>(entry, "thumbLen"));
    if (!id || !thumbnail || !member<uint8_t>(entry, "display") ||
        !member<uint32_t>(entry, "widthPx") || !member<uint32_t>(entry, "heightPx") ||
        !member<std::string>(entry, "format")) {
      return core::fail("unreadable shot");
    }
    shots.push_back({.id = *id, .fields = entry, .thumbnail = std::string(*thumbnail)});
  }
  for (Intake::Record& shot : shots) {
    const auto picture = take(body, member<size_t>(shot.fields, "fullLen"));
    if (!picture) return core::fail("picture cut short");
    shot.picture = *picture;
  }
  if (!body.empty()) return core::fail("bytes after the last picture");
  if (member<Uuid>(*manifest, "packId") != pack_id_of(shots)) return core::fail("wrong pack id");
  return shots;
}

}  // namespace

Intake::Intake(const core::Clock& clock, Devices& devices) : clock_(clock) {
  const auto route = [&](std::string path, std::string content_type, auto handler) {
    devices.route("POST", std::move(path), [=](const Request& request, const Device& device) {
      if (request.header("content-type") != content_type) return refusal(415, "wrong content type");
      return handler(request, device);
    });
  };
  route("/v1/blobs", "application/json", [this](const Request& request, const Device& device) {
    return take_blob(request, device);
  });
  route("/v1/ingest", "application/json", [this](const Request& request, const Device& device) {
    return take_batch(request, device);
  });
  route(
      "/v1/packs", "application/octet-stream",
      [this](const Request& request, const Device& device) { return take_pack(request, device); });
}

void Intake::report_to(ArrivalReporter reporter) {
  std::lock_guard lock(mutex_);
  reporter_ = std::move(reporter);
}

void Intake::report(const Arrival& arrival) {
  ArrivalReporter reporter;
  {
    std::lock_guard lock(mutex_);
    reporter = reporter_;
  }
  if (reporter) reporter(arrival);
}

void Intake::refuse(const Uuid& id) {
  std::lock_guard lock(mutex_);
  refused_.insert(id);
}

void Intake::forget_blobs() {
  std::lock_guard lock(mutex_);
  blobs_.clear();
}

std::vector<Intake::Record> Intake::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Uuid> Intake::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<Uuid> ids;
  for (const Record& record : records_) ids.push_back(record.id);
  return ids;
}

void Intake::forget_records() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

Response Intake::take_blob(const Request& request, const Device& device) {
  const auto body = read_v1(request.body);
  if (!body) return refusal(400, "unreadable blob");
  const auto event_id = member<Uuid>(*body, "eventId");
  auto format = member<std::string>(*body, "format");
  auto picture = core::base64_decode(member<std::string>(*body, "dataBase64").value_or(""));
  if (!event_id || !format || !picture || picture->empty()) return refusal(400, "incomplete blob");

  const std::string reference = random_secret();
  const Arrival arrival{"blob", 1, device.id,
                        fmt::format("{}, {} bytes", *format, picture->size())};
  {
    std::lock_guard lock(mutex_);
    blobs_[reference] = {*event_id, std::move(*format), std::move(*picture)};
  }
  report(arrival);
  return json_response({{"blobRef", reference}});
}

Response Intake::take_batch(const Request& request, const Device& device) {
  const auto batch = read_v1(request.body);
  if (!batch) return refusal(400, "unreadable batch");
  auto events = member<std::vector<json::Value>>(*batch, "events");
  if (!events || !member<Uuid>(*batch, "batchId") || !member<std::string>(*batch, "sentAt")) {
    return refusal(400, "incomplete batch");
  }
  if (member<Uuid>(*batch, "deviceId") != device.id) return refusal(403, "another device's batch");

  std::map<std::string, size_t> types;
  for (const json::Value& event : *events) {
    ++types[member<std::string>(event, "type").value_or("an event of no type")];
  }
  json::Value accepted = json::Value::array();
  {
    std::lock_guard lock(mutex_);
    for (json::Value& event : *events) {
      const auto id = member<Uuid>(event, "id");
      if (!id || !is_sound_event(event)) continue;
      Record record{.id = *id, .fields = std::move(event), .device = device.id};
      if (member<std::string>(record.fields, "type") == kScreenshotType && !attach_blob(record)) {
        continue;
      }
      if (accept(std::move(record))) accepted.push_back(id->to_string());
    }
  }
  std::vector<std::string> counted;
  for (const auto& [type, count] : types) counted.push_back(fmt::format("{} {}", count, type));
  report({"batch", events->size(), device.id,
          fmt::format("{} accepted: {}", accepted.size(), fmt::join(counted, ", "))});
  return json_response({{"apiVersion", "v1"}, {"accepted", accepted}});
}

Response Intake::take_pack(const Request& request, const Device& device) {
  auto shots = unpack(request.body);
  if (!shots) return refusal(400, shots.error());

  json::Value answer = {{"apiVersion", "v1"}};
  size_t refused = 0;
  {
    std::lock_guard lock(mutex_);
    for (Record& shot : *shots) {
      const json::Value entry = {{"id", shot.id.to_string()}};
      shot.device = device.id;
      if (!accept(std::move(shot))) {
        answer["refused"].push_back(entry);
        ++refused;
      }
    }
  }
  report({"pack", shots->size(), device.id,
          fmt::format("screenshots, {} accepted", shots->size() - refused)});
  return json_response(answer);
}

bool Intake::attach_blob(Record& record) {
  auto stored = blobs_.extract(member<std::string>(record.fields, "blobRef").value_or(""));
  if (!stored) return false;
  Blob& blob = stored.mapped();
  record.picture = std::move(blob.picture);
  const json::Value& image = record.fields["image"];
  return blob.event_id == record.id && member<std::string>(image, "format") == blob.format &&
         member<size_t>(image, "byteSize") == record.picture.size();
}

bool Intake::accept(Record record) {
  // By the device's clock. Times of this form sort as their text does, to within a second.
  const int64_t ahead_ms =
      core::saturating_mul(member<int64_t>(record.fields, "clockErrS").value_or(0), 1000);
  const auto oldest =
      core::format_rfc3339(core::saturating_add(clock_.wall_ms() - kOldestAcceptedMs, ahead_ms));
  const auto captured_at = member<std::string>(record.fields, "capturedAt");
  if (!captured_at || captured_at < oldest || refused_.contains(record.id)) return false;
  records_.push_back(std::move(record));
  return true;
}

}  // namespace vemlar::testserver
