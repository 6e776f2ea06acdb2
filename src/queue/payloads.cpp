#include "queue/payloads.h"

#include <algorithm>
#include <initializer_list>

#include "core/text.h"

namespace vemlar::ingest {
namespace {

struct Rule {
  bool kept;
  std::string_view message;
};

Validity first_broken(std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    if (!rule.kept) return core::fail(rule.message);
  }
  return {};
}

bool within(uint64_t value, uint64_t least, uint64_t most) {
  return least <= value && value <= most;
}

// The server measures text in UTF-16 code units.
bool length_within(const std::string& text, size_t least, size_t most) {
  return within(core::count_utf16_units(text), least, most);
}

bool length_within(const std::optional<std::string>& text, size_t least, size_t most) {
  return !text || length_within(*text, least, most);
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

Validity validate_picture(const Monitor& monitor, const ImageMeta& image) {
  return first_broken({
      {monitor.width_px >= 1, "monitor.widthPx < 1"},
      {monitor.height_px >= 1, "monitor.heightPx < 1"},
      {is_one_of(image.format, {"png", "jpeg", "webp", "avif"}),
       "image.format not one of png|jpeg|webp|avif"},
      {image.byte_size >= 1, "image.byteSize < 1"},
  });
}

}  // namespace

Validity validate(const WindowPayload& payload) {
  return first_broken({
      {length_within(payload.app_name, 1, 512), "appName length not in 1..=512"},
      {length_within(payload.app_id, 1, 512), "appId length not in 1..=512"},
      {length_within(payload.title, 0, 2048), "title length > 2048"},
  });
}

Validity validate(const IdlePayload& payload) {
  return first_broken({
      {payload.window_seconds >= 1, "windowSeconds < 1"},
      {payload.activity_percent <= 100, "activityPercent > 100"},
  });
}

Validity validate(const PolicyBlockPayload& payload) {
  return first_broken({
      {length_within(payload.domain, 1, 255), "domain length not in 1..=255"},
      {length_within(payload.rule_kind, 1, 40), "ruleKind length not in 1..=40"},
      {length_within(payload.rule_pattern, 1, 512), "rulePattern length not in 1..=512"},
      {length_within(payload.publisher, 1, 255), "publisher length not in 1..=255"},
      {length_within(payload.url, 1, 2048), "url length not in 1..=2048"},
  });
}

Validity validate(const AppUsagePayload& payload) {
  return first_broken({
      {length_within(payload.app_name, 1, 512), "appName length not in 1..=512"},
      {length_within(payload.app_id, 1, 512), "appId length not in 1..=512"},
      {within(payload.seconds, 1, 3600), "seconds not in 1..=3600"},
      {within(payload.sample_count, 1, 3600), "sampleCount not in 1..=3600"},
      {payload.active_seconds.value_or(0) <= payload.seconds, "activeSeconds > seconds"},
      {length_within(payload.url, 0, 2048), "url length > 2048"},
      {length_within(payload.title, 0, 2048), "title length > 2048"},
  });
}

Validity validate(const IdlePeriodPayload& payload) {
  return first_broken({{within(payload.seconds, 60, 43200), "seconds not in 60..=43200"}});
}

Validity validate(const IdleCutPayload& payload) {
  return first_broken({
      {within(payload.seconds, 1, 300), "seconds not in 1..=300"},
      {length_within(payload.app_name, 1, 512), "appName length not in 1..=512"},
  });
}

Validity validate(const UsbPayload& payload) {
  return first_broken({
      {is_one_of(payload.action, {"connected", "removed"}), "action not connected|removed"},
      {is_one_of(payload.kind, {"storage", "phone", "other"}), "kind not storage|phone|other"},
      {length_within(payload.name, 1, 120), "name length not in 1..=120"},
      {length_within(payload.maker, 1, 120), "maker length not in 1..=120"},
  });
}

Validity validate(const ScreenshotPayload& payload) {
  VEMLAR_TRY(validate_picture(payload.monitor, payload.image));
  return first_broken(
      {{length_within(payload.blob_ref, 1, 1024), "blobRef length not in 1..=1024"}});
}

Validity ScreenshotQueueItem::validate_metadata() const {
  return validate_picture({width_px, height_px}, {format, byte_size});
}

}  // namespace vemlar::ingest
