#include "server_commands/reminders.h"

#include <chrono>

#include <fmt/core.h>

#include "commands/clocking.h"
#include "core/log.h"
#include "model/clockzone.h"

namespace vemlar::reminders {
namespace {

using namespace std::chrono_literals;
using upload::UploadError;

constexpr size_t kShownPerPoll = 3;
constexpr uint64_t kMaxPhoneAgeSecs = 600;
// The desktop sound theme's name for a message that has just come in.
constexpr std::string_view kSound = "message-new-instant";

}  // namespace

std::vector<upload::Reminder> Shown::take_new(const std::vector<upload::Reminder>& reminders) {
  std::vector<upload::Reminder> fresh;
  for (const upload::Reminder& reminder : reminders) {
    if (ids_.insert(reminder.id).second && fresh.size() < kShownPerPoll) fresh.push_back(reminder);
  }
  return fresh;
}

std::string poll_path(const std::vector<std::pair<std::string, std::string_view>>& done) {
  return upload::reminders_path(done);
}

void show(runtime::Application& app, const upload::Reminder& reminder) {
  const std::string body = reminder.body.value_or("From Brastel");
  if (reminder.sound) {
    app.notifier.show_with_sound(reminder.title, body, kSound);
  } else {
    app.notifier.show(reminder.title, body);
  }
}

core::Task<bool> Answers::poll(runtime::Application& app, upload::DeviceClient& client) {
  const upload::Result<upload::RemindersResponse> answer =
      co_await client.fetch_reminders_reporting(done_);
  if (!answer) {
    // A refusal that has not lasted long enough to revoke the device may pass.
    if (answer.error().kind != UploadError::Kind::CredentialRejected || !client.revoked()) {
      co_return true;
    }
    core::log("reminders unavailable, device credential rejected");
    co_return false;
  }
  done_.clear();
  for (const upload::Reminder& reminder : shown_.take_new(answer->reminders)) show(app, reminder);
  for (const lock::Command& command : answer->commands) {
    const std::string_view word = co_await this->answer(app, command);
    done_.emplace_back(command.id, word);
  }
  co_return true;
}

core::Task<std::string_view> Answers::answer(runtime::Application& app,
                                             const lock::Command& command) {
  if (const auto known = words_.find(command.id); known != words_.end()) co_return known->second;
  std::string_view word;
  if (command.kind == "clock_out") {
    word = co_await phoneout::clock_out(app, commands_.session, command.age_secs);
  } else if ((command.kind == "view_start" || command.kind == "control_start") && commands_.live) {
    live::Ctx ctx = *commands_.live;
    word = co_await live::start(app, std::move(ctx), command);
  } else {
    word = lock::act(app, command, commands_.session, commands_.lock);
  }
  words_.emplace(command.id, word);
  co_return word;
}

core::Task<> run_reminder_poll(runtime::Application& app, upload::DeviceClient client,
                               Commands commands) {
  core::Clock& clock = app.clock;
  const core::Notification poll_now = commands.poll_now;
  Answers answers(std::move(commands));
  while (true) {
    const int64_t began_ms = clock.steady_ms();
    if (!co_await answers.poll(app, client)) co_return;
    std::optional<core::Notification> woken;
    {
      // Gone before the spacing sleep, so that its alarm is too.
      core::Waiter waiter(app.loop_stop, poll_now);
      woken = co_await waiter.wait_for(clock, kPollEvery);
    }
    if (woken == app.loop_stop) co_return;
    if (woken == poll_now) {
      const int64_t left_ms = began_ms + core::Millis(kPollSpacing).count() - clock.steady_ms();
      if (left_ms > 0 && co_await core::sleep_or_stop(clock, core::Millis(left_ms), app.loop_stop)) {
        co_return;
      }
    }
  }
}

}  // namespace vemlar::reminders

namespace vemlar::phoneout {

std::string body(int64_t at_ms, int32_t offset_mins) {
  if (offset_mins == clockzone::kUnknownOffset) return "You checked out on your phone";
  const int64_t minutes = at_ms / 60'000 - (at_ms % 60'000 < 0 ? 1 : 0);
  const int64_t of_day = ((minutes + offset_mins) % 1440 + 1440) % 1440;
  const int64_t hour = of_day / 60 % 12;
  return fmt::format("At {:02}:{:02} {}, on your phone", hour == 0 ? 12 : hour, of_day % 60,
                     of_day < 720 ? "AM" : "PM");
}

core::Task<std::string_view> clock_out(runtime::Application& app,
                                       const session::SharedSession& session, uint64_t age_secs) {
  const session::SessionState now = session::read_session(session);
  const int64_t now_ms = std::max<int64_t>(app.clock.wall_ms(), 0);
  if (age_secs > reminders::kMaxPhoneAgeSecs) co_return "too_old";
  if (!now.clocked_in || !now.since_ms) co_return "not_clocked_in";
  const int64_t at_ms = now_ms - static_cast<int64_t>(age_secs) * 1000;
  if (*now.since_ms > at_ms) co_return "newer_session";
  const session::SessionState after =
      co_await commands::clock_to(now.since_ms, app, at_ms, false, commands::ClockMode::ByPerson);
  if (after.clocked_in) co_return "busy";
  app.notifier.show("Clocked out by Tarvik", body(at_ms, clockzone::OFFSET_MINS));
  co_return "clocked_out";
}

}  // namespace vemlar::phoneout
