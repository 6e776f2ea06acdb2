#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

#include "core/async.h"
#include "core/identity.h"
#include "core/json.h"
#include "upload/credential.h"
#include "upload/error.h"
#include "upload/http.h"

namespace vemlar::diagnostics {
struct Report;
}  // namespace vemlar::diagnostics

namespace vemlar::upload {

struct ChannelResponse;
struct DiagnosticsAck;
struct IceServer;
struct LiveAnswer;
struct LockEvent;
struct MyDay;
struct RemindersResponse;
template <typename T>
struct LiveRtc;

// A command id and the word that answered it.
using Done = std::pair<std::string, std::string_view>;

using core::kApiVersion;

// Hands the Date header of a successful answer to the clock error.
void heard_the_time(const core::Clock& clock, const http::Response& answer);

// Success for 2xx. An operation tests the statuses that have a meaning of their own first.
[[nodiscard]] Result<void> check_status(const http::Response& answer);

// For the operations whose answer has an "apiVersion".
[[nodiscard]] Result<void> check_api_version(std::string_view received);

// The record that a 2xx answer holds.
template <typename T>
[[nodiscard]] Result<T> read_answer(const http::Response& answer) {
  VEMLAR_TRY(check_status(answer));
  if (!answer.body) return fail(UploadError::Kind::HttpClient);
  json::Result<T> record = json::read<T>(*answer.body);
  if (!record) return fail(UploadError::Kind::HttpClient);
  return std::move(*record);
}

// The same, for a record with an `api_version`, which must be ours.
template <typename T>
[[nodiscard]] Result<T> read_versioned_answer(const http::Response& answer) {
  Result<T> record = read_answer<T>(answer);
  if (record) VEMLAR_TRY(check_api_version(record->api_version));
  return record;
}

// The authenticated client of the organisation server. Each task has its own, with its own token,
// and makes one call at a time:
//
//   const std::string body = json::write(batch);
//   const http::Request request{.path = "v1/ingest", .body = body};
//   const Result<IngestAck> ack = co_await client.call_versioned<IngestAck>(request);
//
// Once its credential is signed out, every call fails as CredentialRejected, on which tasks stop;
// a rejection by the server stops them only once revoked() says so.
class DeviceClient {
 public:
  [[nodiscard]] static Result<DeviceClient> create(core::AsyncRuntime& runtime,
                                                   std::string_view base,
                                                   DeviceCredential credential);

  [[nodiscard]] core::AsyncRuntime& runtime() const { return *runtime_; }
  [[nodiscard]] const DeviceCredential& credential() const { return credential_; }
  // With no trailing "/".
  [[nodiscard]] const std::string& base_url() const { return http_.base().text(); }

  // The cached token while it is valid, else a new one.
  [[nodiscard]] core::Task<Result<std::string>> access_token();
  // The same, but renews a token that would end within `min_left`.
  [[nodiscard]] core::Task<Result<std::string>> lasting_token(core::Millis min_left);

  // Whether a rejection is final: the credential is signed out here, or the device is revoked: the
  // token endpoint has refused this device's credential at least three times, the first and the
  // last at least ten minutes apart, with no token granted in between (a 401 to a request repeated
  // with a fresh token counts as one refusal). Counted over every client of the process. Until then
  // a rejection is trouble that may pass, and tasks go on trying.
  [[nodiscard]] bool revoked() const;

  // Sends the request with the token, and once more with a new token after a 401. Gives the last
  // answer whatever its status.
  [[nodiscard]] core::Task<Result<http::Response>> send_authed(http::Request request);

  // send_authed, then read_answer.
  template <typename T>
  [[nodiscard]] core::Task<Result<T>> call(http::Request request) {
    const Result<http::Response> answer = co_await send_authed(request);
    co_return answer.and_then(read_answer<T>);
  }

  // send_authed, then read_versioned_answer.
  template <typename T>
  [[nodiscard]] core::Task<Result<T>> call_versioned(http::Request request) {
    const Result<http::Response> answer = co_await send_authed(request);
    co_return answer.and_then(read_versioned_answer<T>);
  }

  // These are in answers.cpp. lock_event gives whether the server unlocked the computer; my_day
  // gives nothing when the server has no day summary.
  [[nodiscard]] core::Task<Result<bool>> lock_event(const LockEvent& event);
  [[nodiscard]] core::Task<Result<void>> revoke_device();
  // GET "v1/reminders", reporting `done` in its query.
  [[nodiscard]] core::Task<Result<RemindersResponse>> fetch_reminders_reporting(
      std::span<const Done> done);
  [[nodiscard]] core::Task<Result<std::optional<MyDay>>> my_day();
  [[nodiscard]] core::Task<Result<DiagnosticsAck>> send_diagnostics(
      std::span<const diagnostics::Report> reports);

  // The relay of live sessions; these are in live.cpp. A view id that is not 1 to 20 ASCII digits
  // fails each of them before anything is sent.
  //
  // A heartbeat without `picture`; a sealed picture of one display with it.
  struct Picture {
    uint8_t display = 0;
    std::span<const uint8_t> sealed;
  };
  [[nodiscard]] core::Task<Result<LiveAnswer>> live_send(std::string view_id,
                                                         std::optional<Picture> picture,
                                                         std::optional<std::string> key);
  [[nodiscard]] core::Task<Result<void>> live_stats(std::string view_id, json::Value stats);
  [[nodiscard]] core::Task<Result<void>> live_end(std::string view_id, std::string reason);
  // Whether the server stored the chunk.
  [[nodiscard]] core::Task<Result<bool>> live_record(std::string view_id, uint64_t track,
                                                     uint32_t seq, std::span<const uint8_t> bytes);
  // Whether the server stored the record.
  [[nodiscard]] core::Task<Result<bool>> live_transfer(std::string view_id, json::Value record);
  [[nodiscard]] core::Task<Result<LiveRtc<std::pair<std::vector<IceServer>, std::string>>>>
  live_rtc_ice(std::string view_id);
  [[nodiscard]] core::Task<Result<LiveRtc<std::string>>> live_rtc_offer(std::string view_id,
                                                                        json::Value offer);
  // The answer, and whether its status was 2xx.
  [[nodiscard]] core::Task<Result<std::pair<ChannelResponse, bool>>> live_rtc_channel_step(
      std::string view_id, std::string step, std::optional<json::Value> body);

  // The display that the viewer watches, as the relay last said in answer to live_send.
  [[nodiscard]] std::optional<uint8_t> watching() const { return watching_; }

  // Until it is lifted, every request (those for tokens too) is dropped when the steady clock
  // reaches `steady_ms`, and none is sent afterwards. Both fail like any other without an answer.
  void set_deadline(std::optional<int64_t> steady_ms);
  // Tells such a failure from one that is the server's or the network's.
  [[nodiscard]] bool past_deadline() const;

 private:
  struct Token {
    std::string text;
    int64_t expiry_ms;  // By the wall clock.
  };

  DeviceClient(core::AsyncRuntime& runtime, http::Client http, DeviceCredential credential)
      : runtime_(&runtime), http_(std::move(http)), credential_(std::move(credential)) {}

  core::Task<Result<Token>> exchange();
  core::Task<Result<http::Response>> send_with_token(http::Request request);
  // Blocks.
  Result<http::Response> send(http::Request request, std::optional<std::string_view> bearer);

  core::AsyncRuntime* runtime_;
  http::Client http_;
  DeviceCredential credential_;
  std::optional<Token> token_;
  std::optional<int64_t> deadline_ms_;
  std::optional<uint8_t> watching_;
};

}  // namespace vemlar::upload
