#include "startup/startup.h"

#include "commands/aftershift.h"
#include "commands/autoclock.h"
#include "commands/away.h"
#include "commands/clocking.h"
#include "commands/commands.h"
#include "commands/consent.h"
#include "commands/enrol.h"
#include "commands/web_filter.h"
#include "consent/unattended.h"
#include "core/log.h"
#include "lifecycle/diagnostics_setup.h"
#include "lifecycle/queue_owner.h"
#include "lifecycle/sign_out.h"
#include "model/consent.h"
#include "model/greeting.h"
#include "model/link.h"
#include "model/session.h"
#include "model/update.h"
#include "runtime/autostart.h"
#include "runtime/page_calls.h"
#include "runtime/tray_icon.h"
#include "server_commands/applock.h"
#include "server_commands/start.h"
#include "startup/capture_setup.h"
#include "startup/consent_setup.h"
#include "startup/keyring_wait.h"
#include "startup/proxy_setup.h"
#include "startup/queue_setup.h"
#include "startup/usb_setup.h"
#include "upload/diagnostics_sender.h"
#include "upload/drain.h"
#include "upload/purge.h"

namespace vemlar::runtime {
namespace {

// The credential that the server tasks may use: nothing when none is stored, or only one that a
// sign-out has yet to get rid of.
upload::Result<std::optional<upload::DeviceCredential>> credential_in_force(Application& app) {
  finish_sign_out(app);
  auto stored = upload::load_device_credential(app.keychain);
  if (stored && *stored && upload::is_signed_out(**stored)) stored->reset();
  return stored;
}

void start_diagnostics_sender(Application& app, const upload::DeviceCredential& credential) {
  auto client = upload::DeviceClient::create(app.async, api_base_url(), credential);
  if (!client || !app.data_dir) return;
  app.async.spawn(diagnostics::run_loop(*app.data_dir, std::move(*client), app.loop_stop));
}

void start_upload_drain(Application& app, const upload::DeviceCredential& credential) {
  auto client = upload::DeviceClient::create(app.async, api_base_url(), credential);
  if (!client) return core::log("{}", kBaseRefused);
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  const auto gate = app.state<pipeline::SharedGate>();
  const auto session = app.state<session::SharedSession>();
  if (!queue || !gate || !session) return;
  app.async.spawn(
      upload::run_drain_loop(std::move(*client), *queue, *gate, *session, app.loop_stop));
}

// Finishes a change of organisation that the enrolment could not. False when nothing may be sent.
bool take_queue(Application& app, const core::Uuid& tenant_id) {
  if (queue_owner::settle(app, tenant_id).value_or(tenant_id) == tenant_id) return true;
  if (app.async.block_on(queue_owner::hand_over(app, tenant_id))) return true;
  constexpr std::string_view kReason = "another organisation's records could not be deleted";
  core::log("{}, running dormant (no upload)", kReason);
  report_dormant(app, kReason, "");
  return false;
}

// Nothing is recorded and no state is registered; the reports still go, so that the server knows.
void run_without_queue(Application& app, StartupError error) {
  core::log("queue unavailable, running dormant: {}", text(error));
  report_dormant(app, "the offline queue could not be opened", text(error));
  const auto credential = credential_in_force(app);
  if (credential && *credential) start_diagnostics_sender(app, **credential);
}

// Once per process, however often the start-up is tried again.
void manage_auto_clocking(Application& app) {
  if (app.state<autoclock::AutoState>()) return;
  app.manage(autoclock::shared());
  app.manage(autoclock::AutoState::open(app.data_dir));
  add_sign_out_step(app, SignOutPhase::Forget, [](Application& signed_out) -> core::Task<> {
    autoclock::forget(signed_out);
    away::clear(&signed_out);
    aftershift::put(signed_out, std::nullopt);
    co_return;
  });
}

}  // namespace

void start_server_tasks(Application& app) {
  const auto credential = credential_in_force(app);
  if (!credential) {
    core::log("device credential unreadable, running dormant: {}", text(credential.error()));
    report_dormant(app, "the stored sign-in could not be read", text(credential.error()));
    if (credential.error().kind == upload::UploadError::Kind::SecureStore) {
      resume_once_keychain_opens(app, start_server_tasks);
    }
    return;
  }
  if (!*credential) return;
  start_diagnostics_sender(app, **credential);
  if (!take_queue(app, (*credential)->tenant_id)) return;
  start_proxy_task(app, **credential);
  // A refused base address stops only what cannot go without the server: the rest, automatic
  // clocking-out of a restored session above all, still runs.
  if (start_consent_refresh(app, **credential)) start_upload_drain(app, **credential);
  reminders::start_command_tasks(app, **credential);
  app.async.spawn(autoclock::run(app));
}

void ensure_autostart(Application& app) {
  const auto stored = upload::load_device_credential(app.keychain);
  autostart::ensure(app, stored && *stored && !upload::is_signed_out(**stored));
}

void register_commands(Application& app) {
  register_shell_operations(app.commands);
  commands::register_enrolment(app.commands);
  commands::register_commands(app.commands);
  commands::register_consent(app.commands);
  commands::register_web_filter(app.commands);
  autoclock::register_auto_clocking(app.commands);

  applock::register_commands(app.commands);
}

void setup(Application& app) {
  start_diagnostics(app);
  build_tray(app);
  spawn_agent_loops(app);
  ensure_autostart(app);
  write_diagnostics(app);
}

void spawn_agent_loops(Application& app) {
  const auto queue = set_up_queue(app);
  if (!queue) {
    run_without_queue(app, queue.error());
    if (queue.error() == StartupError::QueueKey) resume_once_keychain_opens(app, spawn_agent_loops);
    return;
  }

  const auto session = session::shared_session();
  unattended::load(*app.data_dir);
  upload::purge::set_dir(*app.data_dir);
  session.set(session::persist::load(*app.data_dir));

  app.manage(session);
  app.manage(*queue);
  app.manage(pipeline::shared_gate());
  app.manage(update::shared());
  app.manage(greeting::shared());
  app.manage(link::shared());
  set_up_proxy(app, *queue);

  reminders::manage_states(app);
  manage_auto_clocking(app);
  away::init(app);
  breaks::end_left_open(app);

  start_capture_loop(app);
  ask_screen_permission_when_needed(app);
  start_usb_watch(app);
  start_server_tasks(app);
}

}  // namespace vemlar::runtime
