#pragma once

#include "core/clock.h"
#include "core/notification.h"
#include "core/task.h"
#include "model/session.h"

// What ends the upload loop's wait between two passes.
namespace vemlar::upload {

// `SEND_NOW.notify_one()` asks for a pass at once. The upload loop is its only waiter.
inline const core::Notification SEND_NOW;

enum class WaitEnd { Stop, SendNow, Slept };

// The first of `stop`, SEND_NOW and the end of `step`.
[[nodiscard]] core::Task<WaitEnd> wait_or_stop(core::Clock& clock, core::Notification stop,
                                               core::Millis step);

// The loop's whole wait, in steps of at most a second. The end of working time counts as SendNow,
// so that a working period's screenshots leave as soon as it is over. A wait of no time looks at
// neither notification.
[[nodiscard]] core::Task<WaitEnd> wait_between_passes(core::Clock& clock, core::Notification stop,
                                                      session::SharedSession session,
                                                      core::Millis duration);

}  // namespace vemlar::upload
