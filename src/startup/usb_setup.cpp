#include "startup/usb_setup.h"

#include "pipeline/usb.h"

namespace vemlar::runtime {

void start_usb_watch(Application& app) {
  const auto devices = app.state<UsbDevicesHandle>();
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  const auto gate = app.state<pipeline::SharedGate>();
  const auto session = app.state<session::SharedSession>();
  if (!devices || !*devices || !queue || !gate || !session) return;
  usb::WatchInputs inputs{
      .queue = *queue,
      .gate = *gate,
      .session = *session,
      .devices = *devices,
      .stop = app.loop_stop,
  };
  app.async.spawn(usb::run_usb_watch(app.async, std::move(inputs)));
}

}  // namespace vemlar::runtime
