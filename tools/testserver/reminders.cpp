#include "testserver/reminders.h"

namespace vemlar::testserver {
namespace {

std::string done_of(std::string_view query) {
  constexpr std::string_view kKey = "done=";
  for (size_t start = 0; start <= query.size();) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    if (pair.starts_with(kKey)) return std::string(pair.substr(kKey.size()));
    start = end + 1;
  }
  return {};
}

}  // namespace

Reminders::Reminders(Devices& devices) {
  devices.route("GET", "/v1/reminders", [this](const Request& request, const Device& device) {
    std::lock_guard lock(mutex_);
    done_[device.id].push_back(done_of(request.query));
    json::Value answer = {{"apiVersion", "v1"}, {"reminders", json::Value::array()},
                          {"commands", json::Value::array()}};
    if (auto& waiting = waiting_[device.id]; !waiting.empty()) {
      answer = std::move(waiting.front());
      waiting.pop_front();
    }
    return json_response(answer);
  });
}

void Reminders::queue(const core::Uuid& device_id, json::Value answer) {
  if (answer.is_object() && !answer.contains("apiVersion")) answer["apiVersion"] = "v1";
  std::lock_guard lock(mutex_);
  waiting_[device_id].push_back(std::move(answer));
}

std::vector<std::string> Reminders::done(const core::Uuid& device_id) const {
  std::lock_guard lock(mutex_);
  const auto found = done_.find(device_id);
  return found == done_.end() ? std::vector<std::string>{} : found->second;
}

size_t Reminders::polls(const core::Uuid& device_id) const { return done(device_id).size(); }

}  // namespace vemlar::testserver
