#include "testserver/day.h"

namespace vemlar::testserver {

Day::Day(Devices& devices) {
  devices.route("GET", "/v1/day", [this](const Request&, const Device& device) {
    std::lock_guard lock(mutex_);
    const auto found = summaries_.find(device.id);
    if (found == summaries_.end()) return refusal(404, "no summary");
    return json_response(found->second);
  });
}

void Day::set(const core::Uuid& device_id, std::optional<json::Value> summary) {
  std::lock_guard lock(mutex_);
  if (summary) {
    summaries_[device_id] = std::move(*summary);
  } else {
    summaries_.erase(device_id);
  }
}

}  // namespace vemlar::testserver
