#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

// What the records in the queue hold. A producer queues json::write(payload); the uploader reads it
// back with json::read and holds it against the server's contract with validate().
namespace vemlar::ingest {

// One observation of the frontmost window.
struct WindowPayload {
  std::string app_name;
  std::optional<std::string> app_id = {};
  std::optional<std::string> title = {};

  static constexpr auto json_record() {
    using T = WindowPayload;
    return json::record(json::field("appName", &T::app_name), json::field("appId", &T::app_id),
                        json::field("title", &T::title));
  }
};

// The activity level over one window of time.
struct IdlePayload {
  uint32_t window_seconds = 0;
  uint8_t activity_percent = 0;
  uint32_t sample_count = 0;

  static constexpr auto json_record() {
    using T = IdlePayload;
    return json::record(json::field("windowSeconds", &T::window_seconds),
                        json::field("activityPercent", &T::activity_percent),
                        json::field("sampleCount", &T::sample_count));
  }
};

// One page that the web filter blocked.
struct PolicyBlockPayload {
  std::string domain;
  std::string rule_kind;
  std::string rule_pattern;
  std::optional<std::string> publisher = {};
  std::optional<std::string> url = {};

  static constexpr auto json_record() {
    using T = PolicyBlockPayload;
    return json::record(json::field("domain", &T::domain), json::field("ruleKind", &T::rule_kind),
                        json::field("rulePattern", &T::rule_pattern),
                        json::field("publisher", &T::publisher), json::field("url", &T::url));
  }
};

// The use of one application, page or title within one usage block.
struct AppUsagePayload {
  std::string app_name;
  std::optional<std::string> app_id = {};
  uint32_t seconds = 0;
  uint32_t sample_count = 0;
  std::optional<uint32_t> active_seconds = {};
  std::optional<std::string> url = {};
  std::optional<std::string> title = {};

  static constexpr auto json_record() {
    using T = AppUsagePayload;
    return json::record(json::field("appName", &T::app_name), json::field("appId", &T::app_id),
                        json::field("seconds", &T::seconds),
                        json::field("sampleCount", &T::sample_count),
                        json::field("activeSeconds", &T::active_seconds),
                        json::field("url", &T::url), json::field("title", &T::title));
  }
};

// One closed idle stretch.
struct IdlePeriodPayload {
  uint32_t seconds = 0;

  static constexpr auto json_record() {
    return json::record(json::field("seconds", &IdlePeriodPayload::seconds));
  }
};

// The piece of an idle stretch during which one application stayed in front.
struct IdleCutPayload {
  std::string app_name;
  std::optional<std::string> app_id = {};
  std::optional<std::string> url = {};
  uint32_t seconds = 0;

  static constexpr auto json_record() {
    using T = IdleCutPayload;
    return json::record(json::field("appName", &T::app_name), json::field("appId", &T::app_id),
                        json::field("url", &T::url), json::field("seconds", &T::seconds));
  }
};

// One USB device connected or removed.
struct UsbPayload {
  std::string action;
  std::string name;
  std::optional<std::string> maker = {};
  std::string kind;

  static constexpr auto json_record() {
    using T = UsbPayload;
    return json::record(json::field("action", &T::action), json::field("name", &T::name),
                        json::field("maker", &T::maker), json::field("kind", &T::kind));
  }
};

// A record keeps the server's contract, or this gives the message of the first rule it breaks.
using Validity = core::Result<void, std::string_view>;

// One picture of one display, as it waits in the queue.
struct ScreenshotQueueItem {
  uint32_t width_px = 0;
  uint32_t height_px = 0;
  std::string format;
  uint64_t byte_size = 0;
  std::string data_base64;
  uint8_t display = 0;
  std::optional<std::string> thumb_base64 = {};
  std::optional<std::string> blurred = {};  // The reason.
  std::optional<std::string> label = {};

  // Leaves the pictures themselves unchecked.
  [[nodiscard]] Validity validate_metadata() const;

  static constexpr auto json_record() {
    using T = ScreenshotQueueItem;
    return json::record(
        json::field("widthPx", &T::width_px), json::field("heightPx", &T::height_px),
        json::field("format", &T::format), json::field("byteSize", &T::byte_size),
        json::field("dataBase64", &T::data_base64), json::defaulted("display", &T::display),
        json::field("thumbBase64", &T::thumb_base64), json::field("blurred", &T::blurred),
        json::field("label", &T::label));
  }
};

struct Monitor {
  uint32_t width_px = 0;
  uint32_t height_px = 0;

  static constexpr auto json_record() {
    return json::record(json::field("widthPx", &Monitor::width_px),
                        json::field("heightPx", &Monitor::height_px));
  }
};

struct ImageMeta {
  std::string format;
  uint64_t byte_size = 0;

  static constexpr auto json_record() {
    return json::record(json::field("format", &ImageMeta::format),
                        json::field("byteSize", &ImageMeta::byte_size));
  }
};

// A screenshot on the wire, once the server has its picture. It is never queued.
struct ScreenshotPayload {
  Monitor monitor;
  ImageMeta image;
  std::string blob_ref;

  static constexpr auto json_record() {
    using T = ScreenshotPayload;
    return json::record(json::field("monitor", &T::monitor), json::field("image", &T::image),
                        json::field("blobRef", &T::blob_ref));
  }
};

[[nodiscard]] Validity validate(const WindowPayload& payload);
[[nodiscard]] Validity validate(const IdlePayload& payload);
[[nodiscard]] Validity validate(const PolicyBlockPayload& payload);
[[nodiscard]] Validity validate(const AppUsagePayload& payload);
[[nodiscard]] Validity validate(const IdlePeriodPayload& payload);
[[nodiscard]] Validity validate(const IdleCutPayload& payload);
[[nodiscard]] Validity validate(const UsbPayload& payload);
[[nodiscard]] Validity validate(const ScreenshotPayload& payload);

}  // namespace vemlar::ingest
