#include "model/idle_setting.h"

#include <string_view>

namespace vemlar::idle {
namespace {

constexpr size_t kMostMeetingApps = 100;

// A whole number without fraction or exponent that fits 32 bits.
std::optional<uint32_t> small_count(const json::Value& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  const auto count = json::from_value<uint32_t>(*member);
  return count ? std::optional(*count) : std::nullopt;
}

bool flag(const json::Value& object, std::string_view key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

}  // namespace

std::optional<IdleSetting> IdleSetting::from_wire(const std::optional<json::Value>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto after_mins = small_count(*value, "afterMins");
  if (!after_mins || *after_mins < 3 || *after_mins > 60) return std::nullopt;

  IdleSetting setting{.after_mins = *after_mins,
                      .revision = small_count(*value, "revision").value_or(0),
                      .ask_on_return = flag(*value, "askOnReturn"),
                      .meeting_not_idle = flag(*value, "meetingNotIdle")};
  const auto apps = value->find("meetingApps");
  if (apps != value->end() && apps->is_array()) {
    for (const json::Value& each : *apps) {
      if (setting.meeting_apps.size() == kMostMeetingApps) break;
      if (each.is_string()) setting.meeting_apps.push_back(each.get<std::string>());
    }
  }
  return setting;
}

}  // namespace vemlar::idle
