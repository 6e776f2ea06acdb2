#include "upload/packs.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/base64.h"
#include "core/identity.h"
#include "core/json.h"
#include "core/saturating.h"
#include "model/blur.h"
#include "pipeline/label.h"
#include "queue/ingest.h"

namespace vemlar::upload::packs {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct ManifestShot {
  core::Uuid id;
  std::string captured_at;
  uint8_t display;
  uint32_t width_px;
  uint32_t height_px;
  std::string format;
  size_t thumb_len;
  size_t full_len;
  std::optional<std::string> blurred;
  std::optional<std::string> label;
  std::optional<int64_t> clock_err_s;

  static constexpr auto json_record() {
    using T = ManifestShot;
    return json::record(json::field("id", &T::id), json::field("capturedAt", &T::captured_at),
                        json::field("display", &T::display), json::field("widthPx", &T::width_px),
                        json::field("heightPx", &T::height_px), json::field("format", &T::format),
                        json::field("thumbLen", &T::thumb_len),
                        json::field("fullLen", &T::full_len), json::field("blurred", &T::blurred),
                        json::field("label", &T::label), json::field("clockErrS", &T::clock_err_s));
  }
};

struct Manifest {
  std::string_view api_version = core::kApiVersion;
  core::Uuid pack_id;
  std::vector<ManifestShot> shots = {};

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &Manifest::api_version),
                        json::field("packId", &Manifest::pack_id),
                        json::field("shots", &Manifest::shots));
  }
};

std::optional<std::string> write_manifest(const Pack& pack) {
  Manifest manifest{.pack_id = pack_id(pack)};
  for (const PackShot& shot : pack) {
    auto captured_at = ingest::iso_from_ms(shot.captured_at_ms);
    if (!captured_at) return std::nullopt;
    manifest.shots.push_back({shot.id, std::move(*captured_at), shot.display, shot.width_px,
                              shot.height_px, shot.format, shot.thumb.size(), shot.full.size(),
                              shot.blurred, shot.label, shot.clock_err_s});
  }
  return json::write(manifest);
}

// Six screenshot intervals, held between once and three times the server's flush age.
int64_t longest_wait_ms(const PacksWire& limits, uint64_t interval_secs) {
  const uint64_t least = std::clamp<uint64_t>(limits.flush_seconds, 60, 3600);
  const uint64_t most = 3 * least;
  return static_cast<int64_t>(1000 * std::clamp(6 * std::min(interval_secs, most), least, most));
}

}  // namespace

std::optional<PackShot> pack_shot(const queue::QueuedItem& item) {
  auto payload = json::read<ingest::ScreenshotQueueItem>(item.payload);
  if (!payload || !payload->validate_metadata() || !payload->thumb_base64) return std::nullopt;
  PackShot shot{.id = item.id,
                .captured_at_ms = item.created_at,
                .clock_err_s = item.clock_err_s,
                .display = payload->display,
                .width_px = payload->width_px,
                .height_px = payload->height_px,
                .format = payload->format,
                .thumb = core::base64_decode(*payload->thumb_base64).value_or(""),
                .full = core::base64_decode(payload->data_base64).value_or("")};
  if (shot.thumb.empty() || shot.full.empty()) return std::nullopt;
  if (payload->blurred) shot.blurred = blur::safe_reason(*payload->blurred);
  if (payload->label && capture::label::from_wire(*payload->label)) shot.label = payload->label;
  return shot;
}

size_t shots_limit(const PacksWire& limits) {
  return std::clamp<size_t>(limits.max_shots, 1, 1000);
}

uint64_t bytes_limit(const PacksWire& limits) {
  return std::clamp<uint64_t>(limits.max_bytes, 1, 64 * kMiB);
}

bool flush_is_due(const queue::KindStats& ready, const PacksWire& limits, uint64_t interval_secs,
                  int64_t now_ms) {
  if (ready.count <= 0) return false;
  if (std::cmp_greater_equal(ready.count, std::min<size_t>(shots_limit(limits), 30))) return true;
  const uint64_t enough_bytes = std::min(2 * bytes_limit(limits) / 3, 16 * kMiB);
  if (std::cmp_greater_equal(std::max<int64_t>(ready.bytes, 0), enough_bytes)) return true;
  if (!ready.oldest_created_at) return false;
  // After the clock was set back, a screenshot from the future would otherwise wait for it.
  const int64_t age_ms = core::saturating_sub(now_ms, *ready.oldest_created_at);
  return age_ms < 0 || age_ms >= longest_wait_ms(limits, interval_secs);
}

int64_t ist_date(int64_t unix_ms) {
  constexpr int64_t kOffsetSecs = (5 * 60 + 30) * 60;
  return core::floor_div(core::floor_div(unix_ms, 1000) + kOffsetSecs, 24 * 60 * 60);
}

std::vector<Pack> plan_packs(std::vector<PackShot> shots, const PacksWire& limits) {
  // What the manifest is reckoned to take.
  constexpr uint64_t kBytesPerPack = 128;
  constexpr uint64_t kBytesPerShot = 256;

  std::stable_sort(shots.begin(), shots.end(), [](const PackShot& a, const PackShot& b) {
    return std::tie(a.captured_at_ms, a.display) < std::tie(b.captured_at_ms, b.display);
  });
  std::vector<Pack> packs;
  uint64_t bytes = 0;
  for (PackShot& shot : shots) {
    const uint64_t weight = shot.thumb.size() + shot.full.size() + kBytesPerShot;
    const bool joins =
        !packs.empty() && packs.back().size() < shots_limit(limits) &&
        bytes + weight <= bytes_limit(limits) &&
        ist_date(shot.captured_at_ms) == ist_date(packs.back().back().captured_at_ms);
    if (!joins) {
      packs.emplace_back();
      bytes = kBytesPerPack;
    }
    bytes += weight;
    packs.back().push_back(std::move(shot));
  }
  return packs;
}

core::Uuid pack_id(const Pack& pack) {
  static const core::Uuid kOidNamespace =
      *core::Uuid::parse("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  std::vector<core::Uuid> ids;
  for (const PackShot& shot : pack) ids.push_back(shot.id);
  std::sort(ids.begin(), ids.end());
  std::string name;
  for (const core::Uuid& id : ids) name.append(id.bytes.begin(), id.bytes.end());
  return core::Uuid::v5(kOidNamespace, name);
}

std::optional<std::string> frame_pack(const Pack& pack) {
  const std::optional<std::string> manifest = write_manifest(pack);
  if (!manifest || !std::in_range<uint32_t>(manifest->size())) return std::nullopt;

  size_t size = 4 + manifest->size();
  for (const PackShot& shot : pack) size += shot.thumb.size() + shot.full.size();
  std::string body;
  body.reserve(size);
  for (const int shift : {24, 16, 8, 0}) body += static_cast<char>(manifest->size() >> shift);
  body += *manifest;
  for (const PackShot& shot : pack) body += shot.thumb;
  for (const PackShot& shot : pack) body += shot.full;
  return body;
}

}  // namespace vemlar::upload::packs
