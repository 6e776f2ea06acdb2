#include "testserver/offline_time.h"

#include <regex>

#include "core/text.h"

namespace vemlar::testserver {
namespace {

constexpr size_t kNoteLimit = 500;

bool is_utc_time(const json::Value& value) {
  static const std::regex kForm(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?Z)");
  return value.is_string() && std::regex_match(value.get<std::string>(), kForm);
}

// What is wrong with the claim, or nothing.
std::optional<std::string> fault_of(const std::string& body) {
  const auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return "not a JSON object";
  for (const auto& [key, value] : parsed->items()) {
    if (key == "from" || key == "to") {
      if (!is_utc_time(value)) return key + " is not an RFC 3339 UTC time";
    } else if (key == "kind") {
      const bool known = value == "meeting" || value == "call" || value == "other";
      if (!known) return "unknown kind";
    } else if (key == "clockErrS") {
      if (!value.is_number_integer()) return "clockErrS is not an integer";
    } else if (key == "note") {
      if (!value.is_string()) return "note is not text";
      if (core::count_scalars(value.get<std::string>()) > kNoteLimit) return "note too long";
    } else {
      return "unknown member " + key;
    }
  }
  for (const char* required : {"from", "to", "kind"}) {
    if (!parsed->contains(required)) return std::string("missing ") + required;
  }
  return std::nullopt;
}

}  // namespace

OfflineTime::OfflineTime(Devices& devices) {
  devices.route("POST", "/v1/offline-time", [this](const Request& request, const Device& device) {
    if (const auto fault = fault_of(request.body)) return refusal(400, *fault);
    std::lock_guard lock(mutex_);
    claims_[device.id].push_back(request.body);
    return json_response(answer_);
  });
}

void OfflineTime::answer_with(json::Value answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<std::string> OfflineTime::claims(const core::Uuid& device_id) {
  std::lock_guard lock(mutex_);
  return claims_[device_id];
}

}  // namespace vemlar::testserver
