#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/notification.h"
#include "core/task.h"
#include "live/state.h"
#include "model/session.h"
#include "runtime/application.h"
#include "server_commands/lock.h"
#include "upload/answers.h"
#include "upload/client.h"

// The command poll: reminders to show, and commands to answer once per id, their result words
// going back with the next poll.
namespace vemlar::reminders {

inline constexpr auto kPollEvery = std::chrono::seconds(60);
// A poll that the server link asks for comes no sooner than this after the one before began.
inline constexpr auto kPollSpacing = std::chrono::seconds(1);

// The reminder ids handled in this process.
class Shown {
 public:
  // The reminders to show, in answer order: new ones only, three at most. Every id counts as
  // handled afterwards, shown or not.
  [[nodiscard]] std::vector<upload::Reminder> take_new(
      const std::vector<upload::Reminder>& reminders);

 private:
  std::set<int64_t> ids_;
};

// "v1/reminders", with "?done=id.word,…" for the ids that may travel unencoded.
[[nodiscard]] std::string poll_path(
    const std::vector<std::pair<std::string, std::string_view>>& done);

void show(runtime::Application& app, const upload::Reminder& reminder);

struct Commands {
  session::SharedSession session;
  lock::SharedState lock;
  core::Notification poll_now;
  std::optional<live::Ctx> live;  // Without it, live requests are unknown commands.
};

// The answers of one task. Each id is acted upon once.
class Answers {
 public:
  explicit Answers(Commands commands) : commands_(std::move(commands)) {}

  // Whether to go on polling: false once the credential is rejected.
  [[nodiscard]] core::Task<bool> poll(runtime::Application& app, upload::DeviceClient& client);

  [[nodiscard]] const std::vector<std::pair<std::string, std::string_view>>& done() const {
    return done_;
  }

 private:
  core::Task<std::string_view> answer(runtime::Application& app, const lock::Command& command);

  Commands commands_;
  Shown shown_;
  std::map<std::string, std::string_view> words_;
  std::vector<std::pair<std::string, std::string_view>> done_;
};

// Polls at once, then every 60 s or on `commands.poll_now`, until the credential is rejected or
// the agent stops.
[[nodiscard]] core::Task<> run_reminder_poll(runtime::Application& app,
                                             upload::DeviceClient client, Commands commands);

}  // namespace vemlar::reminders

// A clock-out that the person asked for on their phone.
namespace vemlar::phoneout {

[[nodiscard]] core::Task<std::string_view> clock_out(runtime::Application& app,
                                                     const session::SharedSession& session,
                                                     uint64_t age_secs);

// "At 09:05 AM, on your phone", or without a known offset "You checked out on your phone".
[[nodiscard]] std::string body(int64_t at_ms, int32_t offset_mins);

}  // namespace vemlar::phoneout
