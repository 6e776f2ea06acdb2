#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/shared.h"
#include "model/blur.h"
#include "model/idle_setting.h"
#include "model/packs_wire.h"
#include "model/session.h"

namespace vemlar::consent {

// A kind of data that is recorded only once the person has granted it.
enum class ConsentScope : uint8_t {
  IdleActivityLevel,
  ActiveAppName,
  WindowTitle,
  Screenshots,
  VisitedUrl,
  NetworkPolicy,
  UsbDevices,
  ScreenLabel,
};

[[nodiscard]] std::string_view wire_name(ConsentScope scope);
// Matches byte for byte.
[[nodiscard]] std::optional<ConsentScope> scope_from_wire(std::string_view name);

// A scope that the organisation asks for and the person has not yet answered.
struct PendingScope {
  std::string scope;  // As the server sent it: it may be one that this agent does not know.
  std::string label;

  bool operator==(const PendingScope&) const = default;
};

// The organisation's offer of remote control of this computer.
struct ControlOffer {
  std::string organisation;
  bool unattended = false;
  bool recording = false;

  // The "remoteControl" member of a consent answer; nothing unless all three are there and of
  // their types. The name keeps its first 120 characters.
  [[nodiscard]] static std::optional<ControlOffer> from_wire(
      const std::optional<json::Value>& value);

  static constexpr auto json_record() {
    return json::record(json::field("organisation", &ControlOffer::organisation),
                        json::field("unattended", &ControlOffer::unattended),
                        json::field("recording", &ControlOffer::recording));
  }
  bool operator==(const ControlOffer&) const = default;
};

// What the person has consented to and what the organisation has set. As constructed it is empty:
// it grants nothing and carries no setting.
struct ConsentGate {
  std::set<ConsentScope> granted = {};
  std::vector<PendingScope> pending = {};
  std::optional<std::string> notice_unread = {};  // The version of a notice still to be read.
  bool employment_basis = false;
  std::optional<uint64_t> screenshot_secs = {};
  std::optional<upload::PacksWire> packs = {};  // Without limits, screenshots travel one by one.
  std::optional<idle::IdleSetting> idle = {};
  std::optional<blur::BlurList> blur = {};
  std::optional<std::string> policy = {};  // The web-filter policy, as compact JSON.
  std::optional<ControlOffer> control = {};
  std::optional<uint32_t> lock_mins = {};
  bool lock_mode_app = false;
  bool app_usage = false;     // The server takes application-usage records.
  bool idle_periods = false;  // The server takes idle-period and idle-cut records.

  // Grants the scopes named and nothing else; unknown names are dropped.
  [[nodiscard]] static ConsentGate from_scopes(const std::vector<std::string>& names);

  [[nodiscard]] bool allows(ConsentScope scope) const { return granted.contains(scope); }
  // In the order of the enumeration.
  [[nodiscard]] std::vector<ConsentScope> granted_scopes() const {
    return {granted.begin(), granted.end()};
  }

  bool operator==(const ConsentGate&) const = default;
};

// The features that the agent tells the server it supports, in their declared order.
[[nodiscard]] std::vector<std::string_view> declared_capabilities(bool proxy_installed);

}  // namespace vemlar::consent

namespace vemlar::pipeline {

// Writers replace the whole gate, so a reader never sees a mix of two answers.
using SharedGate = core::Shared<consent::ConsentGate>;

[[nodiscard]] SharedGate shared_gate();
[[nodiscard]] consent::ConsentGate read_gate(const SharedGate& gate);

// The gate as it applies to capture now: the gate in working time with the app lock down, else an
// empty one. Working time is clocked in, not paused, and less than 12 hours since the clock-in
// when that is known.
[[nodiscard]] consent::ConsentGate effective_gate(const SharedGate& gate,
                                                  const session::SharedSession& session,
                                                  const core::Clock& clock);

// The wall-clock Unix ms at which the server last answered the consent refresh; 0 before then.
inline std::atomic<int64_t> LAST_ANSWER_MS = 0;

}  // namespace vemlar::pipeline
