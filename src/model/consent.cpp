#include "model/consent.h"

#include <algorithm>
#include <array>

#include "core/saturating.h"
#include "core/text.h"
#include "model/app_lock.h"

namespace vemlar::consent {
namespace {

// In the order of the enumeration.
constexpr std::array<std::string_view, 8> kScopeNames = {
    "idle_activity_level", "active_app_name", "window_title", "screenshots",
    "visited_url",         "network_policy",  "usb_devices",  "screen_label"};

}  // namespace

std::string_view wire_name(ConsentScope scope) { return kScopeNames[static_cast<size_t>(scope)]; }

std::optional<ConsentScope> scope_from_wire(std::string_view name) {
  const auto found = std::find(kScopeNames.begin(), kScopeNames.end(), name);
  if (found == kScopeNames.end()) return std::nullopt;
  return static_cast<ConsentScope>(found - kScopeNames.begin());
}

std::optional<ControlOffer> ControlOffer::from_wire(const std::optional<json::Value>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto organisation = value->find("organisation");
  const auto unattended = value->find("unattended");
  const auto recording = value->find("recording");
  if (organisation == value->end() || !organisation->is_string()) return std::nullopt;
  if (unattended == value->end() || !unattended->is_boolean()) return std::nullopt;
  if (recording == value->end() || !recording->is_boolean()) return std::nullopt;
  constexpr size_t kLongestName = 120;
  return ControlOffer{.organisation = std::string(core::first_scalars(
                          organisation->get_ref<const std::string&>(), kLongestName)),
                      .unattended = unattended->get<bool>(),
                      .recording = recording->get<bool>()};
}

ConsentGate ConsentGate::from_scopes(const std::vector<std::string>& names) {
  ConsentGate gate;
  for (const std::string& name : names) {
    if (const auto scope = scope_from_wire(name)) gate.granted.insert(*scope);
  }
  return gate;
}

// "lock_session" and "app_lock" are left out so that the server offers neither.
std::vector<std::string_view> declared_capabilities(bool proxy_installed) {
  std::vector<std::string_view> names = {
      "app_usage",     "visited_url",  "network_policy", "screenshot_blur",  "auto_clock",
      "notice_read",   "usb_events",   "live_view",      "live_video",       "remote_control",
      "live_fallback", "screen_label", "idle_periods",   "remote_clock_out", "after_shift"};
  if (!proxy_installed) std::erase(names, "network_policy");
  return names;
}

}  // namespace vemlar::consent

namespace vemlar::pipeline {

SharedGate shared_gate() { return {}; }

consent::ConsentGate read_gate(const SharedGate& gate) { return gate.get(); }

consent::ConsentGate effective_gate(const SharedGate& gate, const session::SharedSession& session,
                                    const core::Clock& clock) {
  constexpr int64_t kLongestSessionMs = 43'200'000;
  if (applock::UP) return {};
  const session::SessionState state = session::read_session(session);
  // A clock-in ahead of the wall clock (set back since) still counts as working time.
  const bool working = state.clocked_in && !state.paused_since_ms &&
                       (!state.since_ms ||
                        core::saturating_sub(clock.wall_ms(), *state.since_ms) < kLongestSessionMs);
  return working ? read_gate(gate) : consent::ConsentGate{};
}

}  // namespace vemlar::pipeline
