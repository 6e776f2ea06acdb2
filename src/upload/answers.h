#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "core/json.h"
#include "upload/error.h"
#include "upload/http.h"

// The records of the server's small endpoints.

namespace vemlar::lock {

// Something the server or the person's phone wants done, as the reminders answer brings it.
struct Command {
  std::string id;
  std::string kind;
  uint64_t age_secs = 0;
  std::optional<std::string> by;
  bool recorded = false;
  bool unattended = false;

  static constexpr auto json_record() {
    return json::record(json::field("id", &Command::id), json::field("kind", &Command::kind),
                        json::field("ageSecs", &Command::age_secs), json::field("by", &Command::by),
                        json::defaulted("recorded", &Command::recorded),
                        json::defaulted("unattended", &Command::unattended));
  }
};

}  // namespace vemlar::lock

namespace vemlar::upload {

// "v1/reminders"

struct Reminder {
  int64_t id = 0;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> href;
  bool sound = false;

  static constexpr auto json_record() {
    return json::record(json::field("id", &Reminder::id), json::field("title", &Reminder::title),
                        json::field("body", &Reminder::body), json::field("href", &Reminder::href),
                        json::defaulted("sound", &Reminder::sound));
  }
};

struct RemindersResponse {
  std::string api_version;
  std::vector<Reminder> reminders;
  std::vector<lock::Command> commands;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &RemindersResponse::api_version),
                        json::defaulted("reminders", &RemindersResponse::reminders),
                        json::defaulted("commands", &RemindersResponse::commands));
  }
};

// "v1/reminders?done=id.word,…". An id outside [A-Za-z0-9-], or empty, is left out: it would
// need encoding, and the server would not know it.
[[nodiscard]] std::string reminders_path(std::span<const std::pair<std::string, std::string_view>> done);

// A 404 means that there is nothing to do.
[[nodiscard]] Result<RemindersResponse> read_reminders(const http::Response& answer);

// "v1/day"

struct MyDayOffline {
  int64_t approved_seconds = 0;
  int64_t pending_seconds = 0;

  static constexpr auto json_record() {
    return json::record(json::defaulted("approvedSeconds", &MyDayOffline::approved_seconds),
                        json::defaulted("pendingSeconds", &MyDayOffline::pending_seconds));
  }
};

struct MyDayWire {
  int64_t worked_seconds = 0;
  std::optional<int64_t> idle_seconds;  // Nothing when it is not measured.
  std::optional<MyDayOffline> offline;
  std::string page;

  static constexpr auto json_record() {
    return json::record(json::defaulted("workedSeconds", &MyDayWire::worked_seconds),
                        json::field("idleSeconds", &MyDayWire::idle_seconds),
                        json::field("offline", &MyDayWire::offline),
                        json::defaulted("page", &MyDayWire::page));
  }
};

// The day summary as the windows get it.
struct MyDay {
  int64_t worked_seconds = 0;
  std::optional<int64_t> idle_seconds;
  int64_t offline_approved_seconds = 0;
  int64_t offline_pending_seconds = 0;
  std::string page;

  static constexpr auto json_record() {
    return json::record(json::field("workedSeconds", &MyDay::worked_seconds),
                        json::field("idleSeconds", &MyDay::idle_seconds),
                        json::field("offlineApprovedSeconds", &MyDay::offline_approved_seconds),
                        json::field("offlinePendingSeconds", &MyDay::offline_pending_seconds),
                        json::field("page", &MyDay::page))
        .with_nulls();
  }
};

// A 404 means that the server has no summary.
[[nodiscard]] Result<std::optional<MyDay>> read_day(const http::Response& answer);

// "v1/devices/revoke"

// Success when the server has let the computer go: a 2xx, or a 401, since then it already had. A
// 404 is a server that cannot revoke.
[[nodiscard]] Result<void> read_revoke(const http::Response& answer);

// "v1/offline-time"

struct OfflineTimeBody {
  std::string from;  // RFC 3339, as is `to`.
  std::string to;
  std::string kind;
  std::optional<int64_t> clock_err_s;
  std::optional<std::string> note;

  static constexpr auto json_record() {
    return json::record(json::field("from", &OfflineTimeBody::from),
                        json::field("to", &OfflineTimeBody::to),
                        json::field("kind", &OfflineTimeBody::kind),
                        json::field("clockErrS", &OfflineTimeBody::clock_err_s),
                        json::field("note", &OfflineTimeBody::note));
  }
};

struct OfflineAnswer {
  std::string status;  // Anything but "approved" and "pending" is a refusal.
  std::optional<std::string> reason;

  static constexpr auto json_record() {
    return json::record(json::field("status", &OfflineAnswer::status),
                        json::field("reason", &OfflineAnswer::reason));
  }
};

// "v1/lock"

struct LockEvent {
  enum class Kind {
    Locked,     // By the idle rule.
    Code,       // The person typed an unlock code.
    ClockedOut  // From the lock screen.
  };

  Kind kind;
  std::string code = {};

  bool operator==(const LockEvent&) const = default;
};

struct LockAnswerWire {
  bool unlocked = false;

  static constexpr auto json_record() {
    return json::record(json::defaulted("unlocked", &LockAnswerWire::unlocked));
  }
};

// "v1/diagnostics"

struct DiagnosticsAck {
  std::string api_version;
  std::vector<std::string> accepted;  // Ids of reports.

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &DiagnosticsAck::api_version),
                        json::defaulted("accepted", &DiagnosticsAck::accepted));
  }
};

}  // namespace vemlar::upload
