#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "consent/answer.h"
#include "core/task.h"
#include "upload/client.h"

// The consent request, GET "v1/devices/consent", which also tells the server what this agent is,
// and the POST that changes consent.
namespace vemlar::upload {

// The computer's time-zone name: TZ without a leading ":", else the first line of "timezone" in
// `etc`, else what follows "zoneinfo/" in the target of its "localtime".
[[nodiscard]] std::optional<std::string> system_zone(std::optional<std::string_view> tz_variable,
                                                     const std::filesystem::path& etc = "/etc");

// "&tz=" and the name, or nothing for a name that is not plainly a zone name.
[[nodiscard]] std::string tz_param(std::optional<std::string_view> name);

// What the request says of the agent.
struct ConsentQuery {
  bool proxy_installed = false;
  std::optional<std::string> policy_state = {};  // As the proxy answered, trimmed.
  bool unattended = false;
  std::optional<int64_t> dead_letters = {};
  std::optional<std::string> zone = {};

  // "v1/devices/consent?agentVersion=..."
  [[nodiscard]] std::string path() const;
};

// The web-filter proxy's policy state, asked of its running child. Blocks for up to a second.
[[nodiscard]] std::optional<std::string> ask_policy_state();

struct KeptAnswer {
  ConsentRefresh refresh;
  std::string text;  // The body exactly as received.
};

// The refresh's form, with the dead-letter count. Applies nothing.
[[nodiscard]] core::Task<Result<KeptAnswer>> fetch_consent_kept(
    DeviceClient& client, std::optional<int64_t> dead_letters);
[[nodiscard]] core::Task<Result<ConsentRefresh>> fetch_consent(DeviceClient& client);

// POST with `change` as its body. 409 is ConsentChangeRejected and 404 ConsentChangeUnsupported; an
// answer that does not read counts as no answer.
[[nodiscard]] core::Task<Result<ConsentRefresh>> post_consent_change(
    DeviceClient& client, const ConsentChangeRequest& change);

}  // namespace vemlar::upload
