#include "upload/wake.h"

#include <algorithm>
#include <chrono>

#include "core/saturating.h"

namespace vemlar::upload {

core::Task<WaitEnd> wait_or_stop(core::Clock& clock, core::Notification stop, core::Millis step) {
  core::Waiter waiter(stop, SEND_NOW);
  const auto woken_by = co_await waiter.wait_for(clock, step);
  if (!woken_by) co_return WaitEnd::Slept;
  co_return *woken_by == stop ? WaitEnd::Stop : WaitEnd::SendNow;
}

core::Task<WaitEnd> wait_between_passes(core::Clock& clock, core::Notification stop,
                                        session::SharedSession session, core::Millis duration) {
  constexpr core::Millis kStep = std::chrono::seconds(1);
  const auto capturing = [&] {
    return session::is_working_time(session::read_session(session), clock.wall_ms());
  };
  const bool was_capturing = capturing();
  const int64_t end_ms = core::saturating_add(clock.steady_ms(), duration.count());
  for (;;) {
    const core::Millis left(end_ms - clock.steady_ms());
    if (left <= core::Millis::zero()) co_return WaitEnd::Slept;
    const core::Millis step = std::min(left, kStep);
    const WaitEnd end = co_await wait_or_stop(clock, stop, step);
    if (end != WaitEnd::Slept) co_return end;
    if (was_capturing && !capturing()) co_return WaitEnd::SendNow;
  }
}

}  // namespace vemlar::upload
