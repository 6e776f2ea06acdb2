#include "testserver/diagnostics.h"

#include <algorithm>
#include <string>

namespace vemlar::testserver {
namespace {

struct Upload {
  std::string api_version;
  std::vector<json::Value> reports;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &Upload::api_version),
                        json::field("reports", &Upload::reports));
  }
};

bool is_report(const json::Value& report) {
  const auto keys = {"id", "kind",      "occurredAt", "agentVersion",
                     "os", "osVersion", "message",    "detail"};
  return std::ranges::all_of(
      keys, [&](const char* key) { return report.contains(key) && report[key].is_string(); });
}

}  // namespace

Diagnostics::Diagnostics(Devices& devices) {
  devices.route("POST", "/v1/diagnostics",
                [this](const Request& request, const Device&) { return take(request); });
}

Response Diagnostics::take(const Request& request) {
  const auto upload = json::read<Upload>(request.body);
  if (!upload) return refusal(400, text(upload.error()));
  if (upload->api_version != "v1") return refusal(400, "unknown apiVersion");
  if (upload->reports.empty() || upload->reports.size() > 5) {
    return refusal(400, "one to five reports");
  }
  json::Value accepted = json::Value::array();
  reports_.update([&](std::vector<json::Value>& kept) {
    for (const json::Value& report : upload->reports) {
      if (!is_report(report)) continue;
      accepted.push_back(report["id"]);
      if (std::ranges::find(kept, report) == kept.end()) kept.push_back(report);
    }
  });
  return json_response({{"apiVersion", "v1"}, {"accepted", accepted}});
}

}  // namespace vemlar::testserver
