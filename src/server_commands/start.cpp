#include "server_commands/start.h"

#include "lifecycle/sign_out.h"
#include "live/state.h"
#include "pipeline/activity.h"
#include "server_commands/agentlink.h"
#include "server_commands/applock.h"
#include "server_commands/lock.h"
#include "server_commands/reminders.h"

namespace vemlar::reminders {
namespace {

std::optional<upload::DeviceClient> client_of(runtime::Application& app,
                                              const upload::DeviceCredential& credential) {
  auto client = upload::DeviceClient::create(app.async, runtime::api_base_url(), credential);
  if (!client) return std::nullopt;
  return std::move(*client);
}

core::Task<> forget_app_lock(runtime::Application& app) {
  applock::forget(app);
  co_return;
}

}  // namespace

void manage_states(runtime::Application& app) {
  if (!app.state<PollNow>()) {
    app.manage(PollNow{});
    // Once: start-up may come here again after the keychain opens.
    runtime::add_sign_out_step(app, runtime::SignOutPhase::Stop, forget_app_lock);
  }
  if (!app.state<lock::SharedState>()) app.manage(lock::shared_state());
}

void start_command_tasks(runtime::Application& app, const upload::DeviceCredential& credential) {
  manage_states(app);
  const auto session = app.state<session::SharedSession>();
  const auto gate = app.state<pipeline::SharedGate>();
  const auto poll_now = app.state<PollNow>();
  const auto lock_state = app.state<lock::SharedState>();
  if (!session || !gate || !poll_now || !lock_state) return;

  // The one live state, for the sign-out to reach a running session.
  if (!app.state<live::SharedLive>()) app.manage(live::SharedLive());
  const auto live_state = app.state<live::SharedLive>();
  const auto camera = app.state<pipeline::Camera>().value_or(pipeline::Camera{});
  live::Ctx live{.api_base = runtime::api_base_url(),
                 .credential = credential,
                 .gate = *gate,
                 .session = *session,
                 .live = *live_state,
                 .camera = {.capture = camera.live_capture, .permitted = camera.permitted,
                             .streams = camera.streams}};
  if (auto client = client_of(app, credential)) {
    app.async.spawn(run_reminder_poll(app, std::move(*client),
                                      Commands{.session = *session,
                                               .lock = *lock_state,
                                               .poll_now = poll_now->notification,
                                               .live = std::move(live)}));
  }
  if (auto client = client_of(app, credential)) {
    app.async.spawn(agentlink::run(app.clock, std::move(*client), poll_now->notification,
                                   app.loop_stop));
  }
  lock::IdleReader idle = [&app]() -> std::optional<core::Millis> {
    const auto reading = activity::idle_time(app.sensing.idle);
    if (!reading) return std::nullopt;
    return *reading;
  };
  app.async.spawn(lock::run_idle_lock(app, *gate, *session, *lock_state, std::move(idle)));
  app.async.spawn(applock::run(app));
}

}  // namespace vemlar::reminders
