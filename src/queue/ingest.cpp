#include "queue/ingest.h"

#include <utility>

#include "core/identity.h"
#include "core/time_format.h"

namespace vemlar::ingest {
namespace {

using Code = WireError::Code;
using Event = WireResult<json::Value>;
using queue::QueuedItem;

// Completes an event that holds only its payload's members.
Event merge_common_fields(json::Value event, const QueuedItem& item, std::string_view type) {
  auto captured_at = iso_from_ms(item.created_at);
  if (!captured_at) return core::fail(std::move(captured_at.error()));
  event["id"] = item.id.to_string();
  event["type"] = type;
  event["capturedAt"] = std::move(*captured_at);
  event["payloadSchema"] = item.payload_schema;
  if (item.clock_err_s) event["clockErrS"] = *item.clock_err_s;
  return Event(tl::in_place, std::move(event));
}

template <typename Payload>
Event checked_event(const Payload& payload, const QueuedItem& item, std::string_view type) {
  if (const Validity valid = validate(payload); !valid) {
    return core::fail(WireError{Code::Contract, item.kind, std::string(valid.error())});
  }
  return merge_common_fields(json::to_value(payload), item, type);
}

template <typename Payload>
Event typed_event(const QueuedItem& item, std::string_view type) {
  const auto payload = json::read<Payload>(item.payload);
  if (!payload) return core::fail(WireError{Code::BadPayload, item.kind, text(payload.error())});
  return checked_event(*payload, item, type);
}

// The time of a punch matters more than how it was made, so no payload keeps it from being sent.
Event punch_event(const QueuedItem& item, std::string_view type) {
  const auto payload = json::parse(item.payload, json::RepeatedKeys::KeepLast);
  const auto is_true = [&](const char* key) {
    return payload && payload->contains(key) && payload->at(key) == true;
  };
  json::Value event = json::Value::object();
  if (is_true("auto")) {
    event["auto"] = true;
    if (is_true("afterShift")) event["afterShift"] = true;
  }
  return merge_common_fields(std::move(event), item, type);
}

}  // namespace

WireResult<std::string> iso_from_ms(int64_t unix_ms) {
  if (auto text = core::format_rfc3339(unix_ms)) return std::move(*text);
  return core::fail(WireError{.code = Code::TimeOutOfRange, .time_ms = unix_ms});
}

Event wire_event(const QueuedItem& item) {
  using enum queue::ItemKind;
  switch (queue::parse_kind(item.kind).value_or(Screenshot)) {
    case ActivityAgg:
      return typed_event<IdlePayload>(item, "activity.idle.sampled");
    case ActiveWindow:
      return typed_event<WindowPayload>(item, "activity.window.observed");
    case SessionClockIn:
      return punch_event(item, "activity.session.clocked_in");
    case SessionClockOut:
      return punch_event(item, "activity.session.clocked_out");
    case SessionPaused:
      return merge_common_fields(json::Value::object(), item, "activity.session.paused");
    case SessionResumed:
      return merge_common_fields(json::Value::object(), item, "activity.session.resumed");
    case AppUsage:
      return typed_event<AppUsagePayload>(item, "activity.app.used");
    case PolicyBlocked:
      return typed_event<PolicyBlockPayload>(item, "activity.policy.blocked");
    case UsbDevice:
      return typed_event<UsbPayload>(item, "activity.usb.changed");
    case IdlePeriod:
      return typed_event<IdlePeriodPayload>(item, "activity.idle.period");
    case IdleCut:
      return typed_event<IdleCutPayload>(item, "activity.idle.cut");
    case Screenshot:
      break;
  }
  return core::fail(WireError{Code::UnknownKind, item.kind});
}

Event screenshot_wire_event(const QueuedItem& item, const ScreenshotQueueItem& screenshot,
                            std::string blob_ref) {
  const ScreenshotPayload payload{.monitor = {screenshot.width_px, screenshot.height_px},
                                  .image = {screenshot.format, screenshot.byte_size},
                                  .blob_ref = std::move(blob_ref)};
  return checked_event(payload, item, "activity.screenshot.captured");
}

WireResult<json::Value> batch_from_events(const core::Uuid& device_id, const core::Uuid& batch_id,
                                          int64_t sent_at_ms, std::vector<json::Value> events) {
  auto sent_at = iso_from_ms(sent_at_ms);
  if (!sent_at) return core::fail(std::move(sent_at.error()));
  json::Value batch;
  batch["apiVersion"] = core::kApiVersion;
  batch["batchId"] = batch_id.to_string();
  batch["deviceId"] = device_id.to_string();
  batch["events"] = std::move(events);
  batch["sentAt"] = std::move(*sent_at);
  return WireResult<json::Value>(tl::in_place, std::move(batch));
}

}  // namespace vemlar::ingest
