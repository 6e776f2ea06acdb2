#include "testserver/consent.h"

#include <algorithm>

namespace vemlar::testserver {
namespace {

// The body exactly as the agent writes it.
struct Change {
  std::string api_version;
  std::string notice_version;
  std::vector<std::string> grant;
  std::vector<std::string> withdraw;
  bool acknowledge = false;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &Change::api_version),
                        json::field("noticeVersion", &Change::notice_version),
                        json::defaulted("grant", &Change::grant),
                        json::defaulted("withdraw", &Change::withdraw),
                        json::defaulted("acknowledge", &Change::acknowledge));
  }
};

// The body that the agent must have written for what it asks: compact, in this order, empty lists
// and a false acknowledgement left out.
std::string written_form(const Change& change) {
  std::string out = R"({"apiVersion":)" + json::write(json::Value(change.api_version)) +
                    R"(,"noticeVersion":)" + json::write(json::Value(change.notice_version));
  if (!change.grant.empty()) out += R"(,"grant":)" + json::write(json::Value(change.grant));
  if (!change.withdraw.empty()) {
    out += R"(,"withdraw":)" + json::write(json::Value(change.withdraw));
  }
  if (change.acknowledge) out += R"(,"acknowledge":true)";
  return out + "}";
}

bool holds(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

Consent::Consent(Devices& devices, Enrolment& enrolment) : enrolment_(enrolment) {
  devices.route("GET", "/v1/devices/consent", [this](const Request& request, const Device& device) {
    return read(request, device);
  });
  devices.route(
      "POST", "/v1/devices/consent",
      [this](const Request& request, const Device& device) { return change(request, device); });
}

Consent::State Consent::state(const core::Uuid& device) {
  std::lock_guard lock(mutex_);
  return state_of(device);
}

void Consent::set(const core::Uuid& device, State state) {
  std::lock_guard lock(mutex_);
  states_[device] = std::move(state);
}

void Consent::update(const core::Uuid& device, const std::function<void(State&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_of(device));
}

void Consent::set_defaults(json::Value fields) {
  std::lock_guard lock(mutex_);
  defaults_ = std::move(fields);
}

std::vector<std::string> Consent::queries(const core::Uuid& device) {
  std::lock_guard lock(mutex_);
  return queries_[device];
}

Consent::State& Consent::state_of(const core::Uuid& device) {
  const auto known = states_.find(device);
  if (known != states_.end()) return known->second;
  State first;
  // Enrolment takes a lock of its own, never while calling here.
  for (const Enrolment::Computer& computer : enrolment_.computers()) {
    if (computer.device_id == device) first.granted = computer.accepted_scopes;
  }
  return states_[device] = std::move(first);
}

json::Value Consent::answer_of(const State& state) const {
  json::Value granted = json::Value::array();
  for (const std::string& scope : state.granted) granted.push_back({{"scope", scope}});
  json::Value pending = json::Value::array();
  for (const Pending& each : state.pending) {
    pending.push_back({{"scope", each.scope}, {"label", each.label}});
  }
  json::Value notice = {{"version", state.notice_version},
                        {"text", "While you are clocked in, your employer records what you allow."},
                        {"retentionDays", 90},
                        {"basis", state.basis}};
  if (state.read) notice["read"] = *state.read;

  json::Value answer = defaults_;
  answer.update({{"apiVersion", "v1"},
                 {"granted", granted},
                 {"pendingScopes", pending},
                 {"notice", notice},
                 {"noticeVersion", state.notice_version}});
  answer.update(state.fields);
  return answer;
}

Response Consent::read(const Request& request, const Device& device) {
  std::lock_guard lock(mutex_);
  queries_[device.id].push_back(request.query);
  return json_response(answer_of(state_of(device.id)));
}

Response Consent::change(const Request& request, const Device& device) {
  const auto asked = json::read<Change>(request.body);
  if (!asked) return refusal(400, text(asked.error()));
  if (asked->api_version != "v1") return refusal(400, "unknown apiVersion");
  if (request.body != written_form(*asked)) return refusal(400, "not in the agreed form");
  std::lock_guard lock(mutex_);
  State& state = state_of(device.id);
  if (asked->notice_version != state.notice_version) return refusal(409, "the notice has changed");
  for (const std::string& scope : asked->grant) {
    const bool asked_for = std::any_of(state.pending.begin(), state.pending.end(),
                                       [&](const Pending& each) { return each.scope == scope; });
    if (!asked_for) return refusal(409, "not asked for");
  }
  for (const std::string& scope : asked->grant) {
    std::erase_if(state.pending, [&](const Pending& each) { return each.scope == scope; });
    if (!holds(state.granted, scope)) state.granted.push_back(scope);
  }
  for (const std::string& scope : asked->withdraw) std::erase(state.granted, scope);
  if (asked->acknowledge) state.read = true;
  return json_response(answer_of(state));
}

}  // namespace vemlar::testserver
