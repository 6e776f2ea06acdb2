#include "commands/aftershift.h"

#include <utility>

#include <fmt/core.h>

#include "commands/autoclock.h"
#include "commands/away.h"
#include "commands/clocking.h"
#include "commands/views.h"

namespace vemlar::aftershift {
namespace {

using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;

constexpr std::string_view kLabel = "after-shift";

struct AnswerArguments {
  std::string answer;

  static constexpr auto json_record() {
    return json::record(json::field("answer", &AnswerArguments::answer));
  }
};

bool asks(const std::optional<Card>& card) { return card && card->kind == "ask"; }

// The organisation's page for correcting attendance.
std::string attendance_page() {
  std::string base = runtime::api_base_url();
  while (base.ends_with('/')) base.pop_back();
  return base + "/attendance/";
}

core::Task<CommandResult<>> after_shift_answer(Caller caller, AnswerArguments arguments) {
  Application& app = caller.app;
  const std::optional<Card> card = shown();
  if (arguments.answer == "out") {
    if (asks(card)) {
      auto punched = commands::clock_to(std::nullopt, app, app.clock.wall_ms(), false,
                                        commands::ClockMode::ByPerson);
      std::ignore = co_await std::move(punched);
    }
    put(app, std::nullopt);
    co_return CommandResult<>();
  }
  if (arguments.answer == "still") {
    const auto state = app.state<autoclock::AutoState>();
    if (state && asks(card)) autoclock::still_working(*state, card->at_ms);
    put(app, std::nullopt);
    co_return CommandResult<>();
  }
  if (arguments.answer == "correct") {
    const CommandResult<> opened = commands::open_download_url(app, attendance_page());
    if (!opened) co_return core::fail(opened.error());
    put(app, std::nullopt);
    co_return CommandResult<>();
  }
  co_return core::fail(fmt::format("unknown answer {}", arguments.answer));
}

CommandResult<std::optional<Card>> after_shift_view(Caller) { return shown(); }

}  // namespace

void ShownCard::set(std::optional<Card> card) {
  const std::scoped_lock lock(mutex_);
  card_ = std::move(card);
}

std::optional<Card> ShownCard::get() const {
  const std::scoped_lock lock(mutex_);
  return card_;
}

void put(Application& app, std::optional<Card> card) {
  const bool showing = card.has_value();
  SHOWN.set(std::move(card));
  if (showing) {
    away::show(app, kLabel);
  } else {
    app.shell.destroy(kLabel);
  }
}

std::optional<Card> shown() { return SHOWN.get(); }

void register_aftershift(runtime::CommandRegistry& registry) {
  registry.add("after_shift_view", after_shift_view);
  registry.add("after_shift_answer", after_shift_answer);
}

}  // namespace vemlar::aftershift
