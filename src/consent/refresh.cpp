#include "consent/refresh.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "consent/request.h"
#include "core/log.h"
#include "core/saturating.h"
#include "model/clockzone.h"
#include "upload/purge.h"

namespace vemlar::pipeline {
namespace {

using consent::ConsentScope;
using upload::ConsentRefresh;

constexpr int64_t kOneDayMs = 86'400'000;
constexpr int kShortWaits = 5;

class Refresh {
 public:
  Refresh(RefreshTimes times, upload::DeviceClient client, RefreshTargets targets,
          core::Notification stop, std::shared_ptr<queue::actor::Queue> queue)
      : times_(times),
        client_(std::move(client)),
        clock_(client_.runtime().clock()),
        targets_(std::move(targets)),
        stop_(std::move(stop)),
        queue_(std::move(queue)) {}

  core::Task<RefreshEnd> run() {
    co_await apply_kept_answer();
    for (;;) {
      // Listens from here, so that a stop raised during the cycle cuts the next wait short.
      core::Waiter waiter(stop_);
      const std::optional<RefreshEnd> end = co_await cycle();
      if (end) co_return *end;
      if (co_await waiter.wait_for(clock_, next_wait())) co_return RefreshEnd::Stopped;
    }
  }

 private:
  // Unless the notice rests on employment, a day without an answer is the most that is allowed.
  [[nodiscard]] int64_t grace_ms(bool employment) const {
    return employment ? times_.grace.count() : std::min<int64_t>(times_.grace.count(), kOneDayMs);
  }

  // Once this computer has signed itself out, nothing that arrives may be applied, and a rejection
  // is no revocation.
  [[nodiscard]] bool signed_out() const { return upload::is_signed_out(client_.credential()); }

  void tell_app_lock(const ConsentRefresh& refresh, int64_t heard_steady_ms) const {
    if (targets_.app_lock) {
      targets_.app_lock(refresh.app_lock, refresh.gate.lock_mode_app, refresh.gate.lock_mins,
                        heard_steady_ms);
    }
  }

  void replace_update_and_gate(const ConsentRefresh& refresh) const {
    targets_.update.set(refresh.update);
    targets_.gate.set(refresh.gate_to_store());
  }

  // So that capture can go on before the server is reached.
  core::Task<> apply_kept_answer() {
    if (!queue_) co_return;
    const auto kept = co_await queue_->last_consent();
    if (!kept || !*kept) co_return;
    const int64_t now_ms = clock_.wall_ms();
    if (now_ms < (*kept)->fetched_at) co_return;
    const int64_t age_ms = core::saturating_sub(now_ms, (*kept)->fetched_at);
    const auto refresh = upload::consent_refresh_from_body((*kept)->body, clock_);
    if (!refresh || age_ms >= grace_ms(refresh->gate.employment_basis)) co_return;
    if (signed_out()) co_return;

    const int64_t steady_now = clock_.steady_ms();
    clockzone::server_says(refresh->clock_zone);
    tell_app_lock(*refresh, steady_now);
    employment_ = refresh->gate.employment_basis;
    last_answer_steady_ms_ = core::saturating_sub(steady_now, age_ms);
    granted_before_ = refresh->gate.granted_scopes();
    greeting::set(targets_.greeting, refresh->person_name);
    replace_update_and_gate(*refresh);
    link::reached(targets_.link, (*kept)->fetched_at);
  }

  // Nothing when the refresh goes on.
  core::Task<std::optional<RefreshEnd>> cycle() {
    const int64_t cycle_start = clock_.steady_ms();
    std::optional<int64_t> dead_letters;
    if (queue_) {
      // A purge that failed earlier is tried again at every cycle.
      co_await upload::finish_pending_purge(*queue_);
      if (const auto counted = co_await queue_->dead_letters()) dead_letters = *counted;
    }

    auto answer = co_await upload::fetch_consent_kept(client_, dead_letters);
    if (signed_out()) co_return RefreshEnd::Stopped;
    if (answer) {
      refused_ = false;
      co_await apply(std::move(*answer), cycle_start);
      if (signed_out()) co_return RefreshEnd::Stopped;
      co_return std::nullopt;
    }
    if (answer.error().kind == upload::UploadError::Kind::CredentialRejected) {
      // Capture stops at once, but only a refusal that has lasted revokes the device: until then
      // nothing is deleted, and the next answer lets capture go on.
      if (!refused_) {
        targets_.gate.set({});
        if (queue_) std::ignore = co_await queue_->forget_consent();
        core::log("capture stopped, device credential rejected; consent cannot be confirmed");
        refused_ = true;
      }
      if (client_.revoked()) co_return RefreshEnd::Revoked;
      co_return std::nullopt;
    }
    if (last_answer_steady_ms_ &&
        core::saturating_sub(clock_.steady_ms(), *last_answer_steady_ms_) >=
            grace_ms(employment_)) {
      targets_.gate.set({});
      link::paused(targets_.link);
    }
    co_return std::nullopt;
  }

  core::Task<> apply(upload::KeptAnswer answer, int64_t cycle_start) {
    const ConsentRefresh& refresh = answer.refresh;
    last_answer_steady_ms_ = clock_.steady_ms();
    LAST_ANSWER_MS = clock_.wall_ms();
    employment_ = refresh.gate.employment_basis;
    const int64_t reached_ms = clock_.wall_ms();
    link::reached(targets_.link, reached_ms);
    if (queue_) std::ignore = co_await queue_->save_consent(std::move(answer.text), reached_ms);
    if (signed_out()) {
      // The sign-out may have emptied the queue just before the answer went in.
      if (queue_) std::ignore = co_await queue_->forget_consent();
      co_return;
    }

    const std::vector<ConsentScope> granted_now = refresh.gate.granted_scopes();
    // The new gate goes in before the purge, so that nothing of a withdrawn kind is captured
    // after the purge has passed it.
    replace_update_and_gate(refresh);
    if (queue_ && granted_before_) {
      std::vector<ConsentScope> withdrawn;
      std::copy_if(granted_before_->begin(), granted_before_->end(), std::back_inserter(withdrawn),
                   [&](ConsentScope scope) { return !refresh.gate.allows(scope); });
      if (!withdrawn.empty()) std::ignore = co_await upload::purge_withdrawn(*queue_, withdrawn);
    }
    granted_before_ = granted_now;
    if (signed_out()) co_return;

    greeting::set(targets_.greeting, refresh.person_name);
    if (targets_.attendance) targets_.attendance(refresh.attendance);
    clockzone::server_says(refresh.clock_zone);
    tell_app_lock(refresh, cycle_start);
  }

  core::Millis next_wait() {
    if (!last_answer_steady_ms_ && short_waits_ < kShortWaits) {
      ++short_waits_;
      return times_.interval / 10;
    }
    return times_.interval;
  }

  const RefreshTimes times_;
  upload::DeviceClient client_;
  core::Clock& clock_;
  const RefreshTargets targets_;
  const core::Notification stop_;
  const std::shared_ptr<queue::actor::Queue> queue_;

  std::optional<int64_t> last_answer_steady_ms_;
  bool employment_ = false;
  std::optional<std::vector<ConsentScope>> granted_before_;
  int short_waits_ = 0;
  bool refused_ = false;  // Since the last answer, the server has refused the credential.
};

}  // namespace

core::Task<RefreshEnd> run_consent_refresh(RefreshTimes times, upload::DeviceClient client,
                                           RefreshTargets targets, core::Notification stop,
                                           std::shared_ptr<queue::actor::Queue> queue) {
  Refresh refresh(times, std::move(client), std::move(targets), std::move(stop), std::move(queue));
  co_return co_await refresh.run();
}

}  // namespace vemlar::pipeline
