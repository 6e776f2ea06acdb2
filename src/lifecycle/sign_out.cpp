#include "lifecycle/sign_out.h"

#include <memory>
#include <tuple>

#include "consent/unattended.h"
#include "core/files.h"
#include "core/log.h"
#include "live/state.h"
#include "model/consent.h"

#include "diagnostics/diagnostics.h"
#include "model/session.h"
#include "pipeline/idle_persist.h"
#include "queue/actor.h"
#include "runtime/clock_window.h"
#include "runtime/tray_icon.h"

namespace vemlar::runtime {
namespace {

struct ExtraStep {
  SignOutPhase phase;
  SignOutStep step;
};
using ExtraSteps = core::Shared<std::vector<ExtraStep>>;

core::Task<> run_extra_steps(Application& app, SignOutPhase phase) {
  const auto steps = app.state<ExtraSteps>();
  if (!steps) co_return;
  const std::vector<ExtraStep> all = steps->get();
  for (const ExtraStep& extra : all) {
    if (extra.phase == phase) co_await extra.step(app);
  }
}

// Holds the fingerprint of a signed-out credential for as long as that may still be stored.
constexpr std::string_view kPendingName = "sign-out.pending";

// Gives the number of records deleted.
core::Task<int64_t> discard_queue(queue::actor::Queue& queue) {
  const auto all = co_await queue.delete_everything();
  if (all) co_return *all;
  // One damaged record should not keep all the others.
  int64_t deleted = 0;
  for (const queue::ItemKind kind : queue::kItemKinds) {
    auto delete_all = queue::store::QueueRewrite::delete_all();
    const auto some = co_await queue.rewrite_kind(kind, std::move(delete_all));
    deleted += some.value_or(0);
  }
  co_await queue.forget_consent();
  co_return deleted;
}

void remove_credential(Application& app) {
  constexpr std::string_view kFailed = "sign-out could not remove the credential";
  const auto removed = upload::forget_device_credential(app.keychain);
  if (!removed) core::log("{}: {}", kFailed, text(removed.error()));
  if (!app.data_dir) return;
  if (removed) {
    core::discard_file(*app.data_dir / kPendingName);
  } else {
    diagnostics::report_error(*app.data_dir, app.clock, app.computer, std::string(kFailed),
                              text(removed.error()));
  }
}

void forget_person(Application& app, const core::Uuid& fingerprint) {
  if (app.data_dir) {
    std::ignore =
        core::write_file_atomically(*app.data_dir / kPendingName, fingerprint.to_string());
  }
  remove_credential(app);
  if (const auto session = app.state<session::SharedSession>()) session->set({});
  idle::persist::DISCARDED = true;  // The capture loop drops its open stretch.
  if (!app.data_dir) return;
  session::persist::save(*app.data_dir, {});
  core::discard_file(*app.data_dir / "autoclock.json");
  idle::persist::discard(*app.data_dir);
  unattended::forget(*app.data_dir);
}

}  // namespace

void add_sign_out_step(Application& app, SignOutPhase phase, SignOutStep step) {
  if (!app.state<ExtraSteps>()) app.manage(ExtraSteps());
  app.state<ExtraSteps>()->update([&](std::vector<ExtraStep>& steps) {
    steps.push_back({phase, std::move(step)});
  });
}

core::Task<> sign_out_locally(Application& app, upload::DeviceCredential credential,
                              SignOutReason reason) {
  // A live session ends at its next tick; it does not wait for it.
  if (const auto live = app.state<live::SharedLive>()) live::stop_for_sign_out(*live);
  // Then, so that nothing is sent or captured while the rest is cleared away.
  const core::Uuid fingerprint = upload::fingerprint(credential);
  upload::mark_signed_out(fingerprint);
  if (const auto gate = app.state<pipeline::SharedGate>()) gate->set({});
  co_await run_extra_steps(app, SignOutPhase::Stop);

  int64_t discarded = 0;
  if (const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>()) {
    discarded = co_await discard_queue(**queue);
  }
  co_await app.async.blocking([&] { forget_person(app, fingerprint); });
  co_await run_extra_steps(app, SignOutPhase::Forget);

  const std::string_view word = reason == SignOutReason::Revoked ? "revoked" : "self";
  core::log("signed out ({}); {} queued rows discarded", word, discarded);
  reveal(app);
  app.shell.emit("vemlar://signed-out", word);
  // The clock that kept the tooltip is gone with the person, and it told of their session.
  app.tray.set_tooltip(kTrayTooltip);
}

void finish_sign_out(Application& app) {
  if (!app.data_dir) return;
  const std::filesystem::path pending = *app.data_dir / kPendingName;
  const auto fingerprint = core::Uuid::parse(core::read_file(pending).value_or(""));
  if (!fingerprint) return;
  upload::mark_signed_out(*fingerprint);

  const auto stored = upload::load_device_credential(app.keychain);
  if (!stored) return;  // There is no telling whose it is; the next start looks again.
  if (*stored && upload::fingerprint(**stored) == *fingerprint) {
    remove_credential(app);
  } else {
    core::discard_file(pending);
  }
}

}  // namespace vemlar::runtime
