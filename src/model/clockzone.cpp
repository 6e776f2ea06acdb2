#include "model/clockzone.h"

#include <algorithm>

#include "core/shared.h"
#include "core/text.h"

namespace vemlar::clockzone {
namespace {

const core::Shared<std::optional<std::string>> ZONE;

}  // namespace

void set_offset(int64_t minutes) {
  constexpr int64_t kFarthest = 14 * 60;
  if (minutes >= -kFarthest && minutes <= kFarthest) OFFSET_MINS = static_cast<int32_t>(minutes);
}

void server_says(std::optional<std::string> zone) { ZONE.set(std::move(zone)); }

std::optional<std::string> shown() { return ZONE.get(); }

std::optional<std::string> from_wire(const std::optional<json::Value>& member) {
  if (!member || !member->is_string()) return std::nullopt;
  const auto& name = member->get_ref<const std::string&>();
  if (name.empty() || name.size() > 64 || !std::ranges::all_of(name, [](char c) {
        return core::is_ascii_alphanumeric_or(c, "+-/_");
      })) {
    return std::nullopt;
  }
  return name;
}

}  // namespace vemlar::clockzone
