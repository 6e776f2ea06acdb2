#include "startup/capture_setup.h"

#include "commands/autoclock.h"
#include "commands/away.h"
#include "pipeline/idle_persist.h"
#include "platform/screen_permission.h"
#include "startup/sensors.h"
#include "upload/wake.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;

// Longer than a tick that waits for hung sensors, which is when the loop looks at its stop.
constexpr core::Millis kClosingLimit = 30s;

// As often as the capture loop looks at the gate.
constexpr core::Millis kPermissionLook = 5s;

// How the exit reaches the loop.
struct CaptureStop {
  core::Notification stop;
  core::Notification closed;
};

core::Task<> wait_until_closed(core::Clock& clock, core::Notification closed) {
  core::Waiter waiter(closed);
  std::ignore = co_await waiter.wait_for(clock, kClosingLimit);
}

core::Task<> ask_when_granted(Application& app, std::shared_ptr<platform::ScreenPermission> permission,
                              pipeline::SharedGate gate) {
  for (;;) {
    if (permission->state() == platform::ScreenPermit::NotAsked &&
        pipeline::read_gate(gate).allows(consent::ConsentScope::Screenshots)) {
      co_await app.async.blocking([&] { permission->ask(); });
    }
    if (co_await core::sleep_or_stop(app.clock, kPermissionLook, app.loop_stop)) co_return;
  }
}

}  // namespace

void ask_screen_permission_when_needed(Application& app) {
  const auto permission = app.state<std::shared_ptr<platform::ScreenPermission>>();
  const auto gate = app.state<pipeline::SharedGate>();
  if (!permission || !gate) return;
  app.async.spawn(ask_when_granted(app, *permission, *gate));
}

void start_capture_loop(Application& app) {
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  const auto gate = app.state<pipeline::SharedGate>();
  const auto session = app.state<session::SharedSession>();
  if (!queue || !gate || !session) return;
  // Before the loop starts, which restores a stretch kept there by the previous run.
  if (app.data_dir) idle::persist::set_dir(*app.data_dir);
  const CaptureStop ending;
  app.manage(ending);
  pipeline::CaptureInputs inputs{
      .queue = *queue,
      .gate = *gate,
      .session = *session,
      .cadence = pipeline::Cadence{},
      .sensors = sensors(app),
      .camera = app.state<pipeline::Camera>().value_or(pipeline::Camera{}),
      .stop = ending.stop,  // Only the exit stops it.
      .idle_dir = idle::persist::DIR.get(),
      .offer_away = [](away::Card card) { away::offer(std::move(card)); },
      .last_auto_out_ms = [] { return autoclock::LAST_AUTO_OUT_MS.load(); },
      .send_now = upload::SEND_NOW,
      .closed = ending.closed,
  };
  app.async.spawn(pipeline::run_capture_loop_with(app.async, std::move(inputs)));
}

void close_capture(Application& app) {
  const auto ending = app.state<CaptureStop>();
  if (!ending) return;
  ending->stop.latch();
  app.async.block_on(wait_until_closed(app.clock, ending->closed));
}

}  // namespace vemlar::runtime
