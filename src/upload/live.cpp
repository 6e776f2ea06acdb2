#include "upload/live.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/core.h>

#include "upload/client.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;
using Kind = UploadError::Kind;

constexpr core::Millis kRelayTimeout = 6s;
// The relay's answers carry a word, a key, a few numbers, an SDP text or a list of servers: more
// than this is no answer of the relay's.
constexpr size_t kRelayAnswerBytes = 256 * 1024;
constexpr core::Millis kRecordingTimeout = 60s;
constexpr core::Millis kIceTimeout = 12s;
constexpr size_t kMaxViewIdBytes = 20;
constexpr uint16_t kConflict = 409;
constexpr std::string_view kLiveKeyHeader = "X-Vemlar-Live-Key";

Result<void> refuse_status(const http::Response& answer) {
  if (answer.status == http::kUnauthorized) return fail(Kind::CredentialRejected);
  return core::fail(UploadError{.kind = Kind::UnexpectedStatus, .status = answer.status});
}

// The body as T, whatever the status; the caller has decided that the status is one it reads.
template <typename T>
Result<T> read_body(const http::Response& answer) {
  if (!answer.body) return fail(Kind::HttpClient);
  json::Result<T> record = json::read<T>(*answer.body);
  if (!record) return fail(Kind::HttpClient);
  VEMLAR_TRY(check_api_version(record->api_version));
  return std::move(*record);
}

bool reads_2xx_and_409(const http::Response& answer) {
  return answer.ok() || answer.status == kConflict;
}

}  // namespace

Result<std::string> live_view_id(std::string_view text) {
  const bool digits = std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  if (text.empty() || text.size() > kMaxViewIdBytes || !digits) {
    return core::fail(UploadError{.kind = Kind::ProtocolMismatch, .api_version = "view id"});
  }
  return std::string(text);
}

LiveAnswer LiveAnswer::of(const LiveResponse& response) {
  if (response.live == "go") {
    return {.go = true, .pictures = response.pictures, .viewer_key = response.viewer_key};
  }
  return {.reason = response.reason.value_or("")};
}

Result<LiveResponse> read_live(const http::Response& answer) {
  if (!answer.ok()) return core::fail(refuse_status(answer).error());
  return read_body<LiveResponse>(answer);
}

Result<bool> read_recording(const http::Response& answer) {
  if (answer.status == http::kUnauthorized || (answer.status >= 500 && answer.status <= 599)) {
    return core::fail(refuse_status(answer).error());
  }
  const Result<TransferResponse> read = read_body<TransferResponse>(answer);
  if (!read) return core::fail(read.error());
  return answer.ok() && read->recorded;
}

Result<bool> read_transfer(const http::Response& answer) {
  if (!reads_2xx_and_409(answer)) return core::fail(refuse_status(answer).error());
  const Result<TransferResponse> read = read_body<TransferResponse>(answer);
  if (!read) return core::fail(read.error());
  return answer.ok() && read->recorded;
}

Result<LiveRtc<std::pair<std::vector<IceServer>, std::string>>> read_ice(
    const http::Response& answer) {
  if (!reads_2xx_and_409(answer)) return core::fail(refuse_status(answer).error());
  Result<IceResponse> read = read_body<IceResponse>(answer);
  if (!read) return core::fail(read.error());
  LiveRtc<std::pair<std::vector<IceServer>, std::string>> decided;
  if (answer.ok() && read->viewer_key) {
    decided.ready.emplace(std::move(read->ice_servers), std::move(*read->viewer_key));
  } else {
    decided.refused = read->reason.value_or("");
  }
  return decided;
}

Result<LiveRtc<std::string>> read_offer(const http::Response& answer) {
  if (!reads_2xx_and_409(answer)) return core::fail(refuse_status(answer).error());
  Result<OfferResponse> read = read_body<OfferResponse>(answer);
  if (!read) return core::fail(read.error());
  LiveRtc<std::string> decided;
  if (answer.ok() && read->answer) {
    decided.ready = std::move(read->answer->sdp);
  } else {
    decided.refused = read->reason.value_or("");
  }
  return decided;
}

Result<std::pair<ChannelResponse, bool>> read_channel(const http::Response& answer) {
  if (!reads_2xx_and_409(answer)) return core::fail(refuse_status(answer).error());
  Result<ChannelResponse> read = read_body<ChannelResponse>(answer);
  if (!read) return core::fail(read.error());
  return std::pair(std::move(*read), answer.ok());
}

core::Task<Result<LiveAnswer>> DeviceClient::live_send(std::string view_id,
                                                       std::optional<Picture> picture,
                                                       std::optional<std::string> key) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path =
      picture ? fmt::format("v1/live?view={}&display={}", *view, picture->display)
              : fmt::format("v1/live?view={}", *view);
  const std::string key_text = key.value_or("");
  const std::array<http::Header, 1> key_header = {http::Header{kLiveKeyHeader, key_text}};
  http::Request request{
      .path = path, .content_type = "", .timeout = kRelayTimeout, .max_answer = kRelayAnswerBytes};
  if (key) request.headers = key_header;
  if (picture && !picture->sealed.empty()) {
    request.body = {reinterpret_cast<const char*>(picture->sealed.data()), picture->sealed.size()};
    request.content_type = http::kOctetStream;
  }
  const Result<http::Response> answer = co_await send_authed(request);
  if (!answer) co_return core::fail(answer.error());
  const Result<LiveResponse> read = read_live(*answer);
  if (!read) co_return core::fail(read.error());
  if (read->watching) watching_ = read->watching;
  co_return LiveAnswer::of(*read);
}

core::Task<Result<void>> DeviceClient::live_stats(std::string view_id, json::Value stats) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path = fmt::format("v1/live?view={}&stats=1", *view);
  // A json::Value keeps its keys in byte order, so the record goes out sorted.
  const std::string body = json::write(stats);
  const http::Request request{
      .path = path, .body = body, .timeout = kRelayTimeout, .max_answer = kRelayAnswerBytes};
  const Result<http::Response> answer = co_await send_authed(request);
  if (!answer) co_return core::fail(answer.error());
  if (answer->status == http::kUnauthorized) co_return fail(Kind::CredentialRejected);
  co_return Result<void>();
}

core::Task<Result<void>> DeviceClient::live_end(std::string view_id, std::string reason) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path = fmt::format("v1/live?view={}&end={}", *view, reason);
  const http::Request request{
      .path = path, .content_type = "", .timeout = kRelayTimeout, .max_answer = kRelayAnswerBytes};
  const Result<http::Response> answer = co_await send_authed(request);
  if (!answer) co_return core::fail(answer.error());
  if (answer->status == http::kUnauthorized) co_return fail(Kind::CredentialRejected);
  co_return Result<void>();
}

core::Task<Result<bool>> DeviceClient::live_record(std::string view_id, uint64_t track,
                                                   uint32_t seq, std::span<const uint8_t> bytes) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path = fmt::format("v1/recording?view={}&track={}&seq={}", *view, track, seq);
  const http::Request request{.path = path,
                              .body = {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                              .content_type = http::kOctetStream,
                              .timeout = kRecordingTimeout,
                              .max_answer = kRelayAnswerBytes};
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_recording);
}

core::Task<Result<bool>> DeviceClient::live_transfer(std::string view_id, json::Value record) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path = fmt::format("v1/live?view={}&transfer=1", *view);
  const std::string body = json::write(record);
  const http::Request request{
      .path = path, .body = body, .timeout = kRelayTimeout, .max_answer = kRelayAnswerBytes};
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_transfer);
}

core::Task<Result<LiveRtc<std::pair<std::vector<IceServer>, std::string>>>>
DeviceClient::live_rtc_ice(std::string view_id) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path = fmt::format("v1/live-rtc?view={}&step=ice&wait=1", *view);
  const http::Request request{
      .path = path, .content_type = "", .timeout = kIceTimeout, .max_answer = kRelayAnswerBytes};
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_ice);
}

core::Task<Result<LiveRtc<std::string>>> DeviceClient::live_rtc_offer(std::string view_id,
                                                                      json::Value offer) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path = fmt::format("v1/live-rtc?view={}&step=offer", *view);
  const std::string body = json::write(offer);
  const http::Request request{
      .path = path, .body = body, .timeout = kRelayTimeout, .max_answer = kRelayAnswerBytes};
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_offer);
}

core::Task<Result<std::pair<ChannelResponse, bool>>> DeviceClient::live_rtc_channel_step(
    std::string view_id, std::string step, std::optional<json::Value> body) {
  const Result<std::string> view = live_view_id(view_id);
  if (!view) co_return core::fail(view.error());
  const std::string path = fmt::format("v1/live-rtc?view={}&step={}", *view, step);
  const std::string text = body ? json::write(*body) : std::string();
  http::Request request{
      .path = path, .content_type = "", .timeout = kRelayTimeout, .max_answer = kRelayAnswerBytes};
  if (body) {
    request.body = text;
    request.content_type = http::kJson;
  }
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_channel);
}

}  // namespace vemlar::upload
