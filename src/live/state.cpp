#include "live/state.h"

#include <chrono>

#include <fmt/core.h>

#include "consent/unattended.h"
#include "core/oneshot.h"
#include "live/ask.h"
#include "live/session.h"
#include "live/windows.h"
#include "model/live.h"
#include "upload/client.h"
#include "upload/live.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMaxAgeSecs = 120;
constexpr int64_t kWorkCeilingMs = 43'200'000;
constexpr core::Millis kAskFor = 30s;

// What the session task is handed.
struct Request {
  std::string view_id;
  std::string by;
  bool control = false;
  bool unattended = false;
  bool recorded = false;
};

std::optional<upload::DeviceClient> client_of(runtime::Application& app, const Ctx& ctx) {
  auto client = upload::DeviceClient::create(app.async, ctx.api_base, ctx.credential);
  if (!client) return std::nullopt;
  return std::move(*client);
}

// Posted once; nobody waits for it and its failure changes nothing.
core::Task<> report_end(runtime::Application& app, Ctx ctx, std::string view_id,
                        std::string word) {
  std::optional<upload::DeviceClient> client = client_of(app, ctx);
  if (!client) co_return;
  std::ignore = co_await client->live_end(std::move(view_id), std::move(word));
}

// The person's answer to a control request, or the word that ends the request.
core::Task<std::optional<std::string_view>> asked(runtime::Application& app,
                                                  const Request& request) {
  core::OneShot<bool> reply;
  // An older ask's sender goes, so that it sees its channel closed.
  ANSWER.put(reply.sender());
  ask::show(app.shell, request.by, request.recorded);
  bool settled = false;
  {
    core::Waiter waiter(reply.settled());
    settled = (co_await waiter.wait_for(app.clock, kAskFor)).has_value();
  }
  std::ignore = ANSWER.take();
  ask::close(app.shell);
  if (!settled) co_return "no_answer";
  const std::optional<bool> allow = co_await reply.receive();
  if (allow == true) co_return std::nullopt;
  co_return "denied";
}

core::Task<> session_task(runtime::Application& app, Ctx ctx, Request request) {
  const bool unattended_allowed = request.unattended && unattended::ALLOWED.load();
  if (request.control && !unattended_allowed) {
    if (const std::optional<std::string_view> refused = co_await asked(app, request)) {
      std::string word(*refused);
      co_await report_end(app, ctx, request.view_id, std::move(word));
      clear(ctx.live);
      co_return;
    }
  }
  if (request.control) {
    STOP.store(false);
    CONTROLLING.store(true);
    const int64_t began_ms = app.clock.steady_ms();
    RunArgs args{.view_id = request.view_id,
                 .by = request.by,
                 .control = true,
                 .recorded = request.recorded};
    co_await run(app, ctx, std::move(args));
    CONTROLLING.store(false);
    STOP.store(false);
    if (unattended_allowed) {
      const int64_t elapsed_ms = std::max<int64_t>(app.clock.steady_ms() - began_ms, 0);
      told_after(app, request.by, static_cast<uint64_t>(elapsed_ms / 1000));
    }
  } else {
    RunArgs args{.view_id = request.view_id, .by = request.by};
    co_await run(app, ctx, std::move(args));
  }
  clear(ctx.live);
}

}  // namespace

bool busy(const SharedLive& live) { return live.get().view_id.has_value(); }

void clear(const SharedLive& live) { live.set({}); }

bool signed_out(const SharedLive& live) { return live.get().signing_out; }

void stop_for_sign_out(const SharedLive& live) {
  live.update([](State& state) {
    if (state.view_id) state.signing_out = true;
  });
}

Facts facts_now(const Ctx& ctx, const core::Clock& clock) {
  const session::SessionState now = session::read_session(ctx.session);
  Facts facts{.screenshots = pipeline::read_gate(ctx.gate).allows(consent::ConsentScope::Screenshots)};
  if (!now.clocked_in) return facts;
  facts.on_break = now.paused_since_ms.has_value();
  const int64_t wall_ms = std::max<int64_t>(clock.wall_ms(), 0);
  facts.clocked_in = !facts.on_break && (!now.since_ms || wall_ms - *now.since_ms < kWorkCeilingMs);
  return facts;
}

std::string_view start_word(const StartFacts& facts) {
  if (facts.age_secs > kMaxAgeSecs) return "too_old";
  if (facts.busy) return "busy";
  if (facts.control) return facts.permitted ? kStarted : "no_screen_permission";
  if (!facts.facts.clocked_in) return facts.facts.on_break ? "on_break" : "not_clocked_in";
  if (facts.facts.screenshots && facts.permitted) return kStarted;
  if (!facts.facts.screenshots) return "no_screenshots";
  return "no_screen_permission";
}

core::Task<std::string_view> start(runtime::Application& app, Ctx ctx, lock::Command command) {
  const bool control = command.kind == "control_start";
  const Facts facts = facts_now(ctx, app.clock);
  const std::function<bool()> permitted = ctx.camera.permitted;
  bool may_record = false;
  if (permitted) may_record = co_await app.async.blocking([&] { return permitted(); });
  const StartFacts gathered{.age_secs = command.age_secs,
                            .busy = busy(ctx.live),
                            .control = control,
                            .facts = facts,
                            .permitted = may_record};
  const std::string_view word = start_word(gathered);
  if (word == "busy") co_return word;
  if (word != kStarted) {
    app.async.spawn(report_end(app, ctx, command.id, std::string(word)));
    co_return word;
  }
  ctx.live.set({.view_id = command.id, .signing_out = false});
  Request request{.view_id = command.id,
                  .by = command.by.value_or(""),
                  .control = control,
                  .unattended = control && command.unattended,
                  .recorded = control && command.recorded};
  app.async.spawn(session_task(app, std::move(ctx), std::move(request)));
  co_return kStarted;
}

std::string told_after_text(std::string_view by, uint64_t seconds) {
  const std::string who = by.empty() ? std::string("Somebody") : std::string(by);
  std::string how_long;
  if (seconds + 30 < 60) {
    how_long = "for less than a minute";
  } else if (seconds >= 30 && seconds <= 89) {
    how_long = "for 1 minute";
  } else {
    how_long = fmt::format("for {} minutes", (seconds + 30) / 60);
  }
  return fmt::format(
      "{} controlled this computer without asking, {}, as you allowed in Vemlar. Any files moved "
      "are in your email and on your record in Brastel.",
      who, how_long);
}

void told_after(runtime::Application& app, std::string_view by, uint64_t seconds) {
  app.notifier.show("Your computer was controlled", told_after_text(by, seconds));
}

}  // namespace vemlar::live
