#include "startup/capture_setup.h"

#include "commands/autoclock.h"
#include "commands/away.h"
#include "pipeline/idle_persist.h"
#include "startup/sensors.h"
#include "upload/wake.h"

namespace vemlar::runtime {

void start_capture_loop(Application& app) {
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  const auto gate = app.state<pipeline::SharedGate>();
  const auto session = app.state<session::SharedSession>();
  if (!queue || !gate || !session) return;
  // Before the loop starts, which restores a stretch kept there by the previous run.
  if (app.data_dir) idle::persist::set_dir(*app.data_dir);
  pipeline::CaptureInputs inputs{
      .queue = *queue,
      .gate = *gate,
      .session = *session,
      .cadence = pipeline::Cadence{},
      .sensors = sensors(app),
      .camera = app.state<pipeline::Camera>().value_or(pipeline::Camera{}),
      .stop = core::Notification{},  // Nothing stops it: it ends with the process.
      .idle_dir = idle::persist::DIR.get(),
      .offer_away = [](away::Card card) { away::offer(std::move(card)); },
      .last_auto_out_ms = [] { return autoclock::LAST_AUTO_OUT_MS.load(); },
      .send_now = upload::SEND_NOW,
  };
  app.async.spawn(pipeline::run_capture_loop_with(app.async, std::move(inputs)));
}

}  // namespace vemlar::runtime
