#include "upload/client.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "core/saturating.h"
#include "model/clock_error.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;
using Kind = UploadError::Kind;

constexpr http::Client::Timeouts kTimeouts{.total = 30s, .connect = 10s};
constexpr int64_t kMaxTokenLifetimeS = 86'400;
// A token is given up this long before its end, so that it does not run out on the way.
constexpr int64_t kTokenMarginMs = 30'000;

// The credential as it is: the same three members in the same order.
using TokenRequest = DeviceCredential;

struct TokenResponse {
  std::string access_token;
  int64_t expires_in_seconds = 0;

  static constexpr auto json_record() {
    return json::record(json::field("accessToken", &TokenResponse::access_token),
                        json::field("expiresInSeconds", &TokenResponse::expires_in_seconds));
  }
};

// A 401 may come from a token service's hiccup, a fail-over or a proxy that drops the header, so
// one says little: the device counts as revoked only when the token endpoint has refused it this
// often, over this long, without granting a token in between. Counted per device over every
// client of the process, whichever task asks.
constexpr int kRefusalsToRevoke = 3;
constexpr int64_t kRefusalSpanMs = 600'000;

struct Refusals {
  int count = 0;
  int64_t first_steady_ms = 0;
  int64_t last_steady_ms = 0;
};

std::mutex refusals_mutex;
std::unordered_map<core::Uuid, Refusals> refusals;  // By device id.

void note_refusal(const core::Uuid& device, int64_t steady_ms) {
  const std::lock_guard lock(refusals_mutex);
  Refusals& streak = refusals[device];
  if (streak.count == 0) streak.first_steady_ms = steady_ms;
  streak.count = std::min(streak.count + 1, kRefusalsToRevoke);
  streak.last_steady_ms = steady_ms;
}

void note_grant(const core::Uuid& device) {
  const std::lock_guard lock(refusals_mutex);
  refusals.erase(device);
}

}  // namespace

void heard_the_time(const core::Clock& clock, const http::Response& answer) {
  // An error may come from a proxy or a balancer on the way, whose clock nobody looks after.
  if (!answer.ok()) return;
  const auto visible = [](char byte) { return byte == '\t' || (byte >= ' ' && byte <= '~'); };
  if (!answer.date || !std::all_of(answer.date->begin(), answer.date->end(), visible)) return;
  if (const auto true_ms = clock_error::date_header_ms(*answer.date)) {
    clock_error::observe(clock, *true_ms);
  }
}

Result<void> check_status(const http::Response& answer) {
  if (answer.ok()) return {};
  if (answer.status == http::kUnauthorized) return fail(Kind::CredentialRejected);
  return core::fail(UploadError{.kind = Kind::UnexpectedStatus, .status = answer.status});
}

Result<void> check_api_version(std::string_view received) {
  if (received == kApiVersion) return {};
  return core::fail(
      UploadError{.kind = Kind::ProtocolMismatch, .api_version = std::string(received)});
}

Result<DeviceClient> DeviceClient::create(core::AsyncRuntime& runtime, std::string_view base,
                                          DeviceCredential credential) {
  std::optional<http::BaseUrl> url = http::BaseUrl::parse(base);
  if (!url) return fail(Kind::InsecureBase);
  std::optional<http::Client> http = http::Client::create(std::move(*url), kTimeouts);
  if (!http) return fail(Kind::HttpClient);
  return DeviceClient(runtime, std::move(*http), std::move(credential));
}

core::Task<Result<std::string>> DeviceClient::access_token() {
  if (is_signed_out(credential_)) co_return fail(Kind::CredentialRejected);
  if (!token_ || runtime_->clock().wall_ms() >= token_->expiry_ms) {
    Result<Token> fresh = co_await exchange();
    if (!fresh) co_return core::fail(fresh.error());
    token_ = std::move(*fresh);
  }
  co_return token_->text;
}

core::Task<Result<std::string>> DeviceClient::lasting_token(core::Millis min_left) {
  const int64_t horizon_ms = core::saturating_add(runtime_->clock().wall_ms(), min_left.count());
  if (token_ && token_->expiry_ms < horizon_ms) token_.reset();
  co_return co_await access_token();
}

core::Task<Result<http::Response>> DeviceClient::send_authed(http::Request request) {
  Result<http::Response> answer = co_await send_with_token(request);
  if (!answer) co_return answer;
  heard_the_time(runtime_->clock(), *answer);
  if (answer->status != http::kUnauthorized) co_return answer;
  token_.reset();
  Result<http::Response> again = co_await send_with_token(request);
  // Refused with a token just granted: that counts as the token endpoint's own refusal.
  if (again && again->status == http::kUnauthorized) {
    note_refusal(credential_.device_id, runtime_->clock().steady_ms());
  }
  co_return again;
}

bool DeviceClient::revoked() const {
  if (is_signed_out(credential_)) return true;
  const std::lock_guard lock(refusals_mutex);
  const auto streak = refusals.find(credential_.device_id);
  return streak != refusals.end() && streak->second.count >= kRefusalsToRevoke &&
         streak->second.last_steady_ms - streak->second.first_steady_ms >= kRefusalSpanMs;
}

void DeviceClient::set_deadline(std::optional<int64_t> steady_ms) { deadline_ms_ = steady_ms; }

bool DeviceClient::past_deadline() const {
  return deadline_ms_ && runtime_->clock().steady_ms() >= *deadline_ms_;
}

core::Task<Result<DeviceClient::Token>> DeviceClient::exchange() {
  const std::string body = json::write<TokenRequest>(credential_);
  const http::Request request{.path = "v1/devices/token", .body = body};
  const Result<http::Response> answer =
      co_await runtime_->blocking([&] { return send(request, std::nullopt); });
  if (!answer) co_return core::fail(answer.error());
  heard_the_time(runtime_->clock(), *answer);
  if (answer->status == http::kUnauthorized) {
    note_refusal(credential_.device_id, runtime_->clock().steady_ms());
  }

  const Result<TokenResponse> granted = read_answer<TokenResponse>(*answer);
  if (!granted) co_return core::fail(granted.error());
  // Kept, such a token would fail every request for as long as it lasts.
  if (!http::fits_in_header(granted->access_token)) co_return fail(Kind::HttpClient);
  const int64_t lifetime_ms =
      std::clamp<int64_t>(granted->expires_in_seconds, 0, kMaxTokenLifetimeS) * 1000;
  Token token{
      .text = granted->access_token,
      .expiry_ms = core::saturating_add(runtime_->clock().wall_ms(), lifetime_ms - kTokenMarginMs)};
  note_grant(credential_.device_id);
  co_return token;
}

core::Task<Result<http::Response>> DeviceClient::send_with_token(http::Request request) {
  const Result<std::string> token = co_await access_token();
  if (!token) co_return core::fail(token.error());
  co_return co_await runtime_->blocking([&] { return send(request, *token); });
}

Result<http::Response> DeviceClient::send(http::Request request,
                                          std::optional<std::string_view> bearer) {
  if (is_signed_out(credential_)) return fail(Kind::CredentialRejected);
  const core::Clock& clock = runtime_->clock();
  bool capped = false;
  if (deadline_ms_) {
    const core::Millis left(core::saturating_sub(*deadline_ms_, clock.steady_ms()));
    if (left <= 0ms) return fail(Kind::HttpClient);
    capped = left <= request.timeout.value_or(kTimeouts.total);
    if (capped) request.timeout = left;
  }
  std::optional<http::Response> answer = http_.send(request, bearer);
  // libcurl keeps its own time, which may run out a moment before ours.
  if (capped && http_.timed_out()) deadline_ms_ = clock.steady_ms();
  // An answer that was on its way during the sign-out must not be acted on either.
  if (is_signed_out(credential_)) return fail(Kind::CredentialRejected);
  if (!answer) return fail(Kind::HttpClient);
  return std::move(*answer);
}

}  // namespace vemlar::upload
