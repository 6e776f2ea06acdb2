#include "runtime/capture_setup.h"

#include "runtime/sensors.h"

namespace vemlar::runtime {

void start_capture_loop(Application& app) {
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  const auto gate = app.state<pipeline::SharedGate>();
  const auto session = app.state<session::SharedSession>();
  if (!queue || !gate || !session) return;
  pipeline::CaptureInputs inputs{
      .queue = *queue,
      .gate = *gate,
      .session = *session,
      .cadence = pipeline::Cadence{},
      .sensors = sensors(app),
      .camera = app.state<pipeline::Camera>().value_or(pipeline::Camera{}),
      .stop = core::Notification{},  // Nothing stops it: it ends with the process.
  };
  app.async.spawn(pipeline::run_capture_loop_with(app.async, std::move(inputs)));
}

}  // namespace vemlar::runtime
