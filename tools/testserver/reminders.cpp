#include "testserver/reminders.h"

#include <algorithm>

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
    std::unique_lock lock(mutex_);
    const std::string done = done_of(request.query);
    done_[device.id].push_back(done);
    if (!done.empty() && reporter_) {
      const ArrivalReporter reporter = reporter_;
      lock.unlock();
      const auto count = static_cast<size_t>(std::count(done.begin(), done.end(), ',')) + 1;
      reporter({"command results", count, device.id, done});
      lock.lock();
    }
    json::Value answer = {{"apiVersion", "v1"}, {"reminders", json::Value::array()},
                          {"commands", json::Value::array()}};
    if (auto& waiting = waiting_[device.id]; !waiting.empty()) {
      answer = std::move(waiting.front());
      waiting.pop_front();
    }
    return json_response(answer);
  });
}

void Reminders::report_to(ArrivalReporter reporter) {
  std::lock_guard lock(mutex_);
  reporter_ = std::move(reporter);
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
