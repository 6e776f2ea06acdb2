#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "enrol/enrol_step.h"
#include "upload/credential.h"

// The three requests that make this computer known to the organisation server. Each blocks, bears
// no token and keeps nothing: whatever links the steps travels with the window's calls.
namespace vemlar::enrol {

// The error is a sentence for the person.
template <typename T = void>
using Result = core::Result<T, std::string>;

inline constexpr char kNotFinished[] = "Could not finish setting up. Try again in a minute.";

struct StartArguments {
  std::string email;

  static constexpr auto json_record() {
    return json::record(json::field("email", &StartArguments::email));
  }
};

struct VerifyArguments {
  std::string email;
  std::string code;
  std::optional<int64_t> org_id;
  std::optional<std::string> selection;

  static constexpr auto json_record() {
    return json::record(json::field("email", &VerifyArguments::email),
                        json::field("code", &VerifyArguments::code),
                        json::field("orgId", &VerifyArguments::org_id),
                        json::field("selection", &VerifyArguments::selection));
  }
};

struct ConfirmArguments {
  std::string ticket;
  std::vector<std::string> accepted;
  std::optional<std::string> replace;

  static constexpr auto json_record() {
    return json::record(json::field("ticket", &ConfirmArguments::ticket),
                        json::field("accepted", &ConfirmArguments::accepted),
                        json::field("replace", &ConfirmArguments::replace));
  }
};

// Has the server send a one-time code to the address.
[[nodiscard]] Result<> start(std::string_view base, const StartArguments& arguments);
[[nodiscard]] Result<EnrolStep> verify(std::string_view base, const VerifyArguments& arguments);
// Storing the credential is left to the caller.
[[nodiscard]] Result<upload::DeviceCredential> confirm(std::string_view base,
                                                       const ConfirmArguments& arguments,
                                                       std::string_view hostname);

}  // namespace vemlar::enrol
