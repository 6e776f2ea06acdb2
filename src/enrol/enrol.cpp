#include "enrol/enrol.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/identity.h"
#include "core/text.h"
#include "model/consent.h"
#include "proxy/proxy.h"
#include "upload/http.h"

namespace vemlar::enrol {
namespace {

namespace http = upload::http;

constexpr core::Millis kTimeout = std::chrono::seconds(20);
constexpr size_t kMaxRefusalCharacters = 200;

struct ErrorBody {
  std::string error;

  static constexpr auto json_record() {
    return json::record(json::defaulted("error", &ErrorBody::error)).or_array();
  }
};

Result<http::Client> client(std::string_view base) {
  if (const auto url = http::BaseUrl::parse(base)) {
    auto client = http::Client::create(*url, {.total = kTimeout, .connect = kTimeout});
    if (client) return std::move(*client);
  }
  return core::fail("Could not start a secure connection.");
}

Result<http::Response> post(std::string_view base, std::string_view path, const json::Value& body) {
  Result<http::Client> connection = client(base);
  if (!connection) return core::fail(connection.error());
  std::optional<http::Response> answer =
      connection->send({.path = path, .body = json::write(body)});
  if (!answer) {
    return core::fail(
        "Could not reach your organisation's server. Check your connection and try again.");
  }
  return std::move(*answer);
}

template <typename T>
Result<T> understood(json::Result<T> record) {
  if (!record) return core::fail("The server sent something this version cannot read.");
  return std::move(*record);
}

std::string capabilities() {
  const auto names = consent::declared_capabilities(proxy::resolve_bin().has_value());
  return fmt::format("{}", fmt::join(names, ","));
}

json::Value verify_body(const VerifyArguments& arguments) {
  json::Value body = {{"capabilities", capabilities()}, {"agentVersion", core::kAgentVersion}};
  if (arguments.org_id) body["orgId"] = *arguments.org_id;
  if (arguments.org_id && arguments.selection) {
    body["selection"] = *arguments.selection;
  } else {
    body["email"] = core::trim(arguments.email);
    body["code"] = core::trim(arguments.code);
  }
  return body;
}

json::Value confirm_body(const ConfirmArguments& arguments, std::string_view hostname) {
  json::Value body = {{"ticket", arguments.ticket},
                      {"acceptedScopes", arguments.accepted},
                      {"hostname", hostname},
                      {"platform", core::kPlatformName},
                      {"agentVersion", core::kAgentVersion},
                      {"capabilities", capabilities()}};
  const std::string replace(core::trim(arguments.replace.value_or("")));
  if (!replace.empty()) body["replace"] = replace;
  return body;
}

// The only words of the server's that an error ever shows.
std::string refusal_text(const http::Response& answer) {
  const auto body = json::read<ErrorBody>(answer.body.value_or(""));
  if (!body || body->error.empty()) return "Your organisation has not switched monitoring on.";
  return std::string(core::first_scalars(body->error, kMaxRefusalCharacters));
}

}  // namespace

Result<> start(std::string_view base, const StartArguments& arguments) {
  const std::string_view email = core::trim(arguments.email);
  if (email.empty()) return core::fail("Enter your work email address.");
  const auto answer = post(base, "v1/enrol/start", {{"email", email}});
  if (!answer) return core::fail(answer.error());
  if (!answer->ok()) return core::fail("Could not send the code just now. Try again in a minute.");
  return {};
}

Result<EnrolStep> verify(std::string_view base, const VerifyArguments& arguments) {
  if (!arguments.selection && core::trim(arguments.code).empty()) {
    return core::fail("Enter the code from your email.");
  }
  const auto answer = post(base, "v1/enrol/verify", verify_body(arguments));
  if (!answer) return core::fail(answer.error());
  if (answer->status == http::kForbidden) return core::fail(refusal_text(*answer));
  if (answer->status == http::kUnauthorized) {
    return core::fail("That code is not right, or it has expired. Ask for a new one.");
  }
  if (!answer->ok()) return core::fail("Could not sign you in just now. Try again in a minute.");
  return understood(read_step(answer->body.value_or("")));
}

Result<upload::DeviceCredential> confirm(std::string_view base, const ConfirmArguments& arguments,
                                         std::string_view hostname) {
  const auto answer = post(base, "v1/enrol/confirm", confirm_body(arguments, hostname));
  if (!answer) return core::fail(answer.error());
  if (answer->status == http::kUnauthorized) return core::fail("That took too long. Start again.");
  if (!answer->ok()) return core::fail(kNotFinished);
  return understood(json::read<upload::DeviceCredential>(answer->body.value_or("")));
}

}  // namespace vemlar::enrol
