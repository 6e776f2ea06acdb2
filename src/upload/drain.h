#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/notification.h"
#include "model/consent.h"
#include "model/session.h"
#include "upload/upload.h"

// The two ways in which upload passes are repeated until the queue is empty.
namespace vemlar::upload {

// The background task. It outlasts every failure but a rejected credential, and otherwise ends only
// on a sign-out or when `stop` is raised while it waits.
[[nodiscard]] core::Task<> run_drain_loop(DeviceClient client,
                                          std::shared_ptr<queue::actor::Queue> queue,
                                          pipeline::SharedGate gate, session::SharedSession session,
                                          core::Notification stop, DrainConfig config = {});

// For before signing out or quitting: sends until nothing is ready, a pass fails or `deadline` has
// passed. Gives the number of records left, those in back-off and dead letters included, and 1 when
// the queue cannot tell.
[[nodiscard]] core::Task<uint64_t> send_everything(core::Millis deadline, DeviceClient& client,
                                                   queue::actor::Queue& queue,
                                                   std::optional<PacksWire> limits);

}  // namespace vemlar::upload
