#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "model/consent.h"
#include "model/packs_wire.h"
#include "model/update.h"
#include "upload/error.h"
#include "upload/notice.h"

// The server's consent and policy answer: how it is read, and what the agent makes of it.
namespace vemlar::upload {

struct GrantedScopeWire {
  std::string scope;

  static constexpr auto json_record() {
    return json::record(json::field("scope", &GrantedScopeWire::scope)).or_array();
  }
};

struct PendingScopeWire {
  std::string scope;
  std::string label;

  static constexpr auto json_record() {
    return json::record(json::field("scope", &PendingScopeWire::scope),
                        json::defaulted("label", &PendingScopeWire::label))
        .or_array();
  }
};

struct LockAnswer {
  uint32_t after_mins = 0;

  static constexpr auto json_record() {
    return json::record(json::field("afterMins", &LockAnswer::after_mins)).or_array();
  }
};

// The answer as read: its form is checked here, what it means by consent_refresh_from.
struct ConsentResponse {
  std::string api_version;
  std::vector<GrantedScopeWire> granted;
  std::optional<std::string> min_agent_version;
  std::optional<std::string> download_url;
  std::optional<std::string> latest_agent_version;
  std::optional<std::string> person_name;
  std::vector<std::string> ingest_types;
  std::vector<PendingScopeWire> pending_scopes;
  std::optional<json::Value> policy;
  std::optional<enrol::Notice> notice;
  std::optional<std::string> notice_version;
  std::optional<uint64_t> screenshot_seconds;
  std::optional<LockAnswer> lock;
  std::optional<PacksWire> packs;
  std::optional<json::Value> blur;
  std::optional<json::Value> attendance;
  std::optional<json::Value> remote_control;
  std::optional<json::Value> lock_mode;
  std::optional<json::Value> app_lock;
  std::optional<json::Value> breaks;
  std::optional<json::Value> clock_zone;
  std::optional<json::Value> idle;

  // One JSON value with nothing but white space around it. Known keys may not repeat; inside the
  // members of no fixed shape the last of a repeated key counts.
  [[nodiscard]] static json::Result<ConsentResponse> from_text(std::string_view text);
  // The same for a body as received; its strings must be UTF-8, as they must for from_text.
  [[nodiscard]] static json::Result<ConsentResponse> from_bytes(std::string_view bytes);

  static constexpr auto json_record() {
    using R = ConsentResponse;
    return json::record(json::field("apiVersion", &R::api_version),
                        json::field("granted", &R::granted),
                        json::field("minAgentVersion", &R::min_agent_version),
                        json::field("downloadUrl", &R::download_url),
                        json::field("latestAgentVersion", &R::latest_agent_version),
                        json::field("personName", &R::person_name),
                        json::defaulted("ingestTypes", &R::ingest_types),
                        json::defaulted("pendingScopes", &R::pending_scopes),
                        json::field("policy", &R::policy), json::field("notice", &R::notice),
                        json::field("noticeVersion", &R::notice_version),
                        json::field("screenshotSeconds", &R::screenshot_seconds),
                        json::field("lock", &R::lock), json::field("packs", &R::packs),
                        json::field("blur", &R::blur), json::field("attendance", &R::attendance),
                        json::field("remoteControl", &R::remote_control),
                        json::field("lockMode", &R::lock_mode),
                        json::field("appLock", &R::app_lock), json::field("breaks", &R::breaks),
                        json::field("clockZone", &R::clock_zone), json::field("idle", &R::idle))
        .or_array();
  }
};

// One answer in the form in which it is applied.
struct ConsentRefresh {
  consent::ConsentGate gate;
  update::UpdateRequirement update;
  // For automatic clocking and the app lock, which read these themselves.
  std::optional<json::Value> attendance;
  std::optional<json::Value> app_lock;
  std::optional<enrol::Notice> notice;
  std::optional<std::string> notice_version;
  std::optional<std::string> person_name;
  std::optional<std::string> clock_zone;

  // The gate to store: an empty one while the server requires an update, so that capture stops.
  [[nodiscard]] consent::ConsentGate gate_to_store() const {
    return update.required ? consent::ConsentGate{} : gate;
  }
};

// Fails only for an "apiVersion" other than ours. `clock` dates the update check.
[[nodiscard]] Result<ConsentRefresh> consent_refresh_from(ConsentResponse answer,
                                                          const core::Clock& clock);
// For answer text, such as the kept answer: KeptAnswer when it does not read.
[[nodiscard]] Result<ConsentRefresh> consent_refresh_from_body(std::string_view text,
                                                               const core::Clock& clock);

// The body of POST "v1/devices/consent", which grants, withdraws or acknowledges the notice.
struct ConsentChangeRequest {
  std::string notice_version;
  std::vector<consent::ConsentScope> grant = {};
  std::vector<consent::ConsentScope> withdraw = {};
  bool acknowledge = false;

  // Compact JSON; empty lists and a false acknowledgement are left out.
  [[nodiscard]] std::string body() const;
};

}  // namespace vemlar::upload
