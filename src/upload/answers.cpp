#include "upload/answers.h"

#include <algorithm>

#include "diagnostics/diagnostics.h"
#include "upload/client.h"

namespace vemlar::upload {
namespace {

// Reminders and commands, each a few short texts: more than this is no answer of the poll's.
constexpr size_t kPollAnswerBytes = 1024 * 1024;

std::string lock_body(const LockEvent& event) {
  json::Value body = {{"apiVersion", kApiVersion}};
  switch (event.kind) {
    case LockEvent::Kind::Locked:
      body.update({{"event", "locked"}, {"reason", "idle"}});
      break;
    case LockEvent::Kind::Code:
      body.update({{"event", "code"}, {"code", event.code}});
      break;
    case LockEvent::Kind::ClockedOut:
      body["event"] = "clocked_out";
      break;
  }
  return json::write(body);
}

std::string diagnostics_body(std::span<const diagnostics::Report> reports) {
  json::Value list = json::Value::array();
  for (const diagnostics::Report& report : reports) list.push_back(json::to_value(report));
  return json::write(json::Value{{"apiVersion", kApiVersion}, {"reports", std::move(list)}});
}

bool reportable(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::string reminders_path(std::span<const std::pair<std::string, std::string_view>> done) {
  std::string path = "v1/reminders";
  char separator = '?';
  for (const auto& [id, word] : done) {
    if (!reportable(id)) continue;
    path += separator;
    if (separator == '?') path += "done=";
    separator = ',';
    path += id;
    path += '.';
    path += word;
  }
  return path;
}

core::Task<Result<RemindersResponse>> DeviceClient::fetch_reminders_reporting(
    std::span<const Done> done) {
  const std::string path = reminders_path(done);
  const http::Request request{
      .method = http::Method::Get, .path = path, .max_answer = kPollAnswerBytes};
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_reminders);
}

Result<RemindersResponse> read_reminders(const http::Response& answer) {
  if (answer.status == http::kNotFound) return RemindersResponse{};
  return read_versioned_answer<RemindersResponse>(answer);
}

Result<std::optional<MyDay>> read_day(const http::Response& answer) {
  if (answer.status == http::kNotFound) return std::optional<MyDay>();
  return read_answer<MyDayWire>(answer).map([](const MyDayWire& day) {
    const MyDayOffline offline = day.offline.value_or(MyDayOffline{});
    return std::optional(MyDay{.worked_seconds = day.worked_seconds,
                               .idle_seconds = day.idle_seconds,
                               .offline_approved_seconds = offline.approved_seconds,
                               .offline_pending_seconds = offline.pending_seconds,
                               .page = day.page});
  });
}

Result<void> read_revoke(const http::Response& answer) {
  if (answer.ok() || answer.status == http::kUnauthorized) return {};
  if (answer.status == http::kNotFound) return fail(UploadError::Kind::ConsentChangeUnsupported);
  return check_status(answer);
}

core::Task<Result<void>> DeviceClient::revoke_device() {
  const std::string body = json::write(json::Value{{"apiVersion", kApiVersion}});
  const http::Request request{.path = "v1/devices/revoke", .body = body};
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_revoke);
}

core::Task<Result<std::optional<MyDay>>> DeviceClient::my_day() {
  const http::Request request{.method = http::Method::Get, .path = "v1/day"};
  const Result<http::Response> answer = co_await send_authed(request);
  co_return answer.and_then(read_day);
}

core::Task<Result<bool>> DeviceClient::lock_event(const LockEvent& event) {
  const std::string body = lock_body(event);
  const http::Request request{.path = "v1/lock", .body = body};
  const Result<http::Response> answer = co_await send_authed(request);
  if (answer && answer->status == http::kForbidden) co_return false;
  co_return answer.and_then(read_answer<LockAnswerWire>).map([](LockAnswerWire wire) {
    return wire.unlocked;
  });
}

core::Task<Result<DiagnosticsAck>> DeviceClient::send_diagnostics(
    std::span<const diagnostics::Report> reports) {
  const std::string body = diagnostics_body(reports);
  const http::Request request{.path = "v1/diagnostics", .body = body};
  co_return co_await call_versioned<DiagnosticsAck>(request);
}

}  // namespace vemlar::upload
