#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/task.h"
#include "model/consent.h"
#include "model/session.h"
#include "runtime/application.h"

// When the web filter runs, and the blocking section of the permissions dialog.
namespace vemlar::commands {

// Filtering is on in working time for a person who has consented to it: clocked in, not on a
// break, and for less than twelve hours when the clock-in time is known.
[[nodiscard]] bool enforcing(const consent::ConsentGate& gate, const session::SessionState& session,
                             int64_t now_ms);

// Brings the proxy child in line with the policy, the consent and the session: writes the policy,
// replaces a child with another policy, starts one in working time, and tells it whether to
// filter. Never fails its caller; problems are printed. (Declared in joins.h.)
core::Task<> sync_proxy(runtime::Application& app);

struct BlockingStatus {
  bool available = false;
  bool granted = false;
  std::optional<std::string> pac_url;
  bool pac_moved = false;
  std::optional<std::string> certificate_path;
  std::optional<std::string> certificate_expires;
  bool certificate_renew = false;
  bool certificate_made = false;

  static constexpr auto json_record() {
    using T = BlockingStatus;
    return json::record(json::field("available", &T::available),
                        json::field("granted", &T::granted), json::field("pacUrl", &T::pac_url),
                        json::field("pacMoved", &T::pac_moved),
                        json::field("certificatePath", &T::certificate_path),
                        json::field("certificateExpires", &T::certificate_expires),
                        json::field("certificateRenew", &T::certificate_renew),
                        json::field("certificateMade", &T::certificate_made))
        .with_nulls();
  }
  bool operator==(const BlockingStatus&) const = default;
};

[[nodiscard]] BlockingStatus blocking_status(runtime::Application& app,
                                             const consent::ConsentGate& gate);
// The path the certificate was saved to, or a sentence for the person.
[[nodiscard]] runtime::CommandResult<std::string> export_certificate(runtime::Application& app);
// The download folder, else the data directory, with "Vemlar-certificate.crt".
[[nodiscard]] std::optional<std::filesystem::path> certificate_destination(
    runtime::Application& app);

void register_web_filter(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
