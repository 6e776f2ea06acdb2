#include "upload/drain.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/log.h"
#include "core/saturating.h"
#include "model/clock_error.h"
#include "upload/purge.h"
#include "upload/wake.h"

namespace vemlar::upload {
namespace {

using queue::actor::Queue;

constexpr uint64_t kDefaultIntervalSecs = 60;
constexpr int64_t kOldestAcceptedMs = int64_t{14} * 24 * 60 * 60 * 1000;
// While the server refuses the credential, and until that makes the device revoked, the token is
// asked for again after a minute, then after twice as long each time, up to half an hour.
constexpr core::Millis kFirstRefusedWait = std::chrono::minutes(1);
constexpr core::Millis kLongestRefusedWait = std::chrono::minutes(30);

// Only once the server's time is known, and by the earlier of it and the computer's own: a wall
// clock that runs fast is corrected, and a server clock that runs fast (or a middlebox's) must not
// cost anyone their records. What the server itself finds too old it refuses.
core::Task<> discard_expired(const core::Clock& clock, Queue& queue) {
  const std::optional<int64_t> anchor = clock_error::anchor();
  if (!anchor) co_return;
  const int64_t true_now_ms = core::saturating_add(*anchor, clock.steady_ms());
  const int64_t now_ms = std::min(true_now_ms, clock.wall_ms());
  const auto discarded =
      co_await queue.discard_expired(core::saturating_sub(now_ms, kOldestAcceptedMs));
  if (discarded.value_or(0) != 0) {
    core::log("discarded {} queued item(s) older than the server accepts", *discarded);
  }
}

Pass drain_pass(DeviceClient& client, Queue& queue, const pipeline::SharedGate& shared_gate,
                const session::SharedSession& session, DrainConfig config) {
  const core::Clock& clock = client.runtime().clock();
  co_await discard_expired(clock, queue);
  // Withdrawn data that a purge could not yet delete must never be sent.
  if (!co_await finish_pending_purge(queue)) co_return fail(UploadError::Kind::Queue);
  // An empty queue costs no traffic, not even for a token.
  const auto depth = co_await queue.depth_and_bytes();
  if (depth && depth->rows <= 0) co_return UploadCounts{};
  if (!clock_error::anchor()) {
    // The token's answer tells the server's time, so that records it would refuse do not go out.
    const auto token = co_await client.access_token();
    if (!token) co_return core::fail(token.error());
    co_await discard_expired(clock, queue);
  }

  const consent::ConsentGate gate = pipeline::read_gate(shared_gate);
  if (!gate.packs) co_return co_await upload_once(client, queue, config);
  const bool capturing = session::is_working_time(session::read_session(session), clock.wall_ms());
  co_return co_await drain_with_packs(client, queue, config, *gate.packs,
                                      gate.screenshot_secs.value_or(kDefaultIntervalSecs),
                                      /*forced=*/!capturing);
}

}  // namespace

core::Task<> run_drain_loop(DeviceClient client, std::shared_ptr<Queue> queue,
                            pipeline::SharedGate gate, session::SharedSession session,
                            core::Notification stop, DrainConfig config) {
  core::Millis refused_wait = kFirstRefusedWait;
  for (;;) {
    const auto counts = co_await drain_pass(client, *queue, gate, session, config);
    // Silently: a sign-out keeps no queued data.
    if (is_signed_out(client.credential())) co_return;
    if (!counts && counts.error().kind == UploadError::Kind::CredentialRejected) {
      if (client.revoked()) {
        core::log(
            "uploads stopped, device credential rejected;{:26}queued data is kept and sends after "
            "re-enrolment",
            "");
        co_return;
      }
      // No wake-up cuts this wait short: each would cost the server another refused request.
      if (co_await core::sleep_or_stop(client.runtime().clock(), refused_wait, stop)) co_return;
      refused_wait = std::min(refused_wait * 2, kLongestRefusedWait);
      continue;
    }
    refused_wait = kFirstRefusedWait;
    if (counts && counts->leased > 0) continue;
    const core::Millis wait = counts ? config.idle_wait : config.error_wait;
    const WaitEnd end = co_await wait_between_passes(client.runtime().clock(), stop, session, wait);
    if (end == WaitEnd::Stop) co_return;
  }
}

core::Task<uint64_t> send_everything(core::Millis deadline, DeviceClient& client, Queue& queue,
                                     std::optional<PacksWire> limits) {
  client.set_deadline(core::saturating_add(client.runtime().clock().steady_ms(), deadline.count()));
  const bool purged = co_await finish_pending_purge(queue);
  while (purged && !client.past_deadline()) {
    Pass pass = limits ? drain_with_packs(client, queue, {}, *limits, kDefaultIntervalSecs,
                                          /*forced=*/true)
                       : upload_once(client, queue, {});
    const auto counts = co_await std::move(pass);
    if (!counts || counts->leased == 0) break;
  }
  client.set_deadline(std::nullopt);

  const auto depth = co_await queue.depth_and_bytes();
  co_return depth ? static_cast<uint64_t>(depth->rows) : 1;
}

}  // namespace vemlar::upload
