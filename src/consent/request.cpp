#include "consent/request.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <fmt/core.h>

#include "consent/unattended.h"
#include "core/files.h"
#include "core/identity.h"
#include "core/text.h"
#include "proxy/proxy.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPath = "v1/devices/consent";

// Everything but RFC 3986's unreserved characters. Raw, the proxy's words could add parameters
// of their own or break the request.
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (core::is_ascii_alphanumeric_or(c, "-._~")) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::optional<std::string> zone_after_zoneinfo(std::string_view path) {
  constexpr std::string_view kMarker = "zoneinfo/";
  const size_t found = path.rfind(kMarker);
  if (found == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(found + kMarker.size()));
}

ConsentQuery query_now(std::optional<int64_t> dead_letters) {
  const char* const tz = std::getenv("TZ");
  return {.proxy_installed = proxy::resolve_bin().has_value(),
          .policy_state = ask_policy_state(),
          .unattended = unattended::ALLOWED,
          .dead_letters = dead_letters,
          .zone = system_zone(tz == nullptr ? std::nullopt : std::optional<std::string_view>(tz))};
}

}  // namespace

std::optional<std::string> system_zone(std::optional<std::string_view> tz_variable,
                                       const std::filesystem::path& etc) {
  if (tz_variable && !tz_variable->empty()) {
    std::string_view zone = *tz_variable;
    if (zone.starts_with(':')) zone.remove_prefix(1);
    // A path to a zone file names its zone after the folder of them all.
    if (zone.starts_with('/')) return zone_after_zoneinfo(zone);
    return std::string(zone);
  }
  if (const auto named = core::read_file(etc / "timezone", 4096)) {
    std::string_view line = *named;
    const std::string_view first = core::trim(core::pop_field(line, '\n'));
    if (!first.empty()) return std::string(first);
  }
  std::error_code error;
  const auto target = std::filesystem::read_symlink(etc / "localtime", error);
  if (error) return std::nullopt;
  return zone_after_zoneinfo(target.string());
}

std::string tz_param(std::optional<std::string_view> name) {
  if (!name || name->empty() || name->size() > 64) return "";
  if (!std::all_of(name->begin(), name->end(),
                   [](char c) { return core::is_ascii_alphanumeric_or(c, "+-/_"); })) {
    return "";
  }
  std::string out = "&tz=";
  for (const char c : *name) {
    if (c == '/') {
      out += "%2F";
    } else if (c == '+') {
      out += "%2B";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ConsentQuery::path() const {
  std::string capabilities;
  for (const std::string_view name : consent::declared_capabilities(proxy_installed)) {
    if (!capabilities.empty()) capabilities += ',';
    capabilities += name;
  }
  std::string out =
      fmt::format("{}?agentVersion={}&capabilities={}", kPath, core::kAgentVersion, capabilities);
  if (policy_state) out += "&policyState=" + percent_encoded(*policy_state);
  out += unattended ? "&unattended=1" : "&unattended=0";
  if (dead_letters) out += fmt::format("&deadLetters={}", *dead_letters);
  return out + tz_param(zone);
}

std::optional<std::string> ask_policy_state() {
  const std::shared_ptr<const proxy::Supervisor> supervisor = proxy::CURRENT.get();
  if (!supervisor) return std::nullopt;
  const std::optional<proxy::ControlEndpoint> endpoint = supervisor->endpoint();
  if (!endpoint) return std::nullopt;
  auto base = http::BaseUrl::parse(fmt::format("http://127.0.0.1:{}", endpoint->port));
  if (!base) return std::nullopt;
  auto local = http::Client::create(std::move(*base), {.total = 1s, .connect = 1s});
  if (!local) return std::nullopt;
  const auto answer = local->send({.method = http::Method::Get, .path = "state"}, endpoint->token);
  if (!answer || !answer->ok() || !answer->body || !core::is_valid_utf8(*answer->body)) {
    return std::nullopt;
  }
  const std::string_view state = core::trim(*answer->body);
  if (state.empty()) return std::nullopt;
  return std::string(state);
}

core::Task<Result<KeptAnswer>> fetch_consent_kept(DeviceClient& client,
                                                  std::optional<int64_t> dead_letters) {
  // The proxy is asked first, off the runtime's threads: it may take its whole second.
  const ConsentQuery query =
      co_await client.runtime().blocking([&] { return query_now(dead_letters); });
  const std::string path = query.path();
  const auto answer = co_await client.send_authed({.method = http::Method::Get, .path = path});
  if (!answer) co_return core::fail(answer.error());
  if (auto status = check_status(*answer); !status) co_return core::fail(status.error());
  if (!answer->body) co_return fail(UploadError::Kind::HttpClient);
  auto refresh = consent_refresh_from_body(*answer->body, client.runtime().clock());
  if (!refresh) co_return core::fail(refresh.error());
  co_return KeptAnswer{std::move(*refresh), *answer->body};
}

core::Task<Result<ConsentRefresh>> fetch_consent(DeviceClient& client) {
  auto kept = co_await fetch_consent_kept(client, std::nullopt);
  if (!kept) co_return core::fail(kept.error());
  co_return std::move(kept->refresh);
}

core::Task<Result<ConsentRefresh>> post_consent_change(DeviceClient& client,
                                                       const ConsentChangeRequest& change) {
  const std::string body = change.body();
  const auto answer = co_await client.send_authed({.path = kPath, .body = body});
  if (!answer) co_return core::fail(answer.error());
  if (answer->status == 409) co_return fail(UploadError::Kind::ConsentChangeRejected);
  if (answer->status == http::kNotFound)
    co_return fail(UploadError::Kind::ConsentChangeUnsupported);
  if (auto status = check_status(*answer); !status) co_return core::fail(status.error());
  if (!answer->body) co_return fail(UploadError::Kind::HttpClient);
  auto read = ConsentResponse::from_bytes(*answer->body);
  if (!read) co_return fail(UploadError::Kind::HttpClient);
  co_return consent_refresh_from(std::move(*read), client.runtime().clock());
}

}  // namespace vemlar::upload
