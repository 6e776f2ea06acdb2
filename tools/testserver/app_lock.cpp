#include "testserver/app_lock.h"

#include <optional>
#include <string>

namespace vemlar::testserver {
namespace {

struct LockEvent {
  std::string api_version;
  std::string event;
  std::optional<std::string> code;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &LockEvent::api_version),
                        json::field("event", &LockEvent::event),
                        json::field("code", &LockEvent::code));
  }
};

}  // namespace

AppLock::AppLock(Devices& devices) {
  devices.route("POST", "/v1/lock", [this](const Request& request, const Device&) {
    {
      const std::lock_guard lock(mutex_);
      events_.push_back(request.body);
    }
    const auto heard = json::read<LockEvent>(request.body);
    if (!heard) return refusal(400, text(heard.error()));
    if (heard->api_version != "v1") return refusal(400, "unknown apiVersion");
    return json_response({{"unlocked", heard->event == "code" && heard->code == kUnlockCode}});
  });
}

std::vector<std::string> AppLock::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace vemlar::testserver
