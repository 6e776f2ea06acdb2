#include "commands/enrol.h"

#include <optional>
#include <tuple>

#include "enrol/enrol.h"
#include "lifecycle/queue_owner.h"
#include "model/consent.h"
#include "runtime/application.h"
#include "upload/credential.h"

namespace vemlar::commands {
namespace {

using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;
using upload::DeviceCredential;

constexpr const char* kNotSaved = "Could not save this to the system keychain.";

// What the computer held before a new credential was stored.
struct Former {
  std::optional<DeviceCredential> credential;
  core::Uuid queue_owner;
};

// Blocks.
CommandResult<Former> replace_credential(Application& app, const DeviceCredential& credential) {
  const auto stored = upload::load_device_credential(app.keychain);
  if (!stored && stored.error().kind == upload::UploadError::Kind::SecureStore) {
    return core::fail(kNotSaved);
  }
  const std::optional<DeviceCredential> former = stored.value_or(std::nullopt);
  const auto owner = queue_owner::settle(app, former ? former->tenant_id : queue_owner::kUnknown);
  if (!owner) return core::fail(enrol::kNotFinished);
  if (!upload::store_device_credential(app.keychain, credential)) return core::fail(kNotSaved);
  return Former{former, *owner};
}

// Blocks. Should this fail as well, the next start hands the queue over before it sends anything.
void restore_credential(Application& app, const std::optional<DeviceCredential>& former) {
  std::ignore = former ? upload::store_device_credential(app.keychain, *former)
                       : upload::forget_device_credential(app.keychain);
}

// The tasks hold the former credential and consent until the agent restarts. Left running, they
// would record by one organisation's rules and send it what is queued for the other.
void stop_working_for_former_owner(Application& app,
                                   const std::optional<DeviceCredential>& former) {
  if (former) upload::mark_signed_out(upload::fingerprint(*former));
  app.loop_stop.latch();
  if (const auto gate = app.state<pipeline::SharedGate>()) gate->set({});
}

core::Task<CommandResult<>> enrol_start(Caller caller, enrol::StartArguments arguments) {
  co_return co_await caller.app.async.blocking(
      [&] { return enrol::start(runtime::api_base_url(), arguments); });
}

core::Task<CommandResult<enrol::EnrolStep>> enrol_verify(Caller caller,
                                                         enrol::VerifyArguments arguments) {
  co_return co_await caller.app.async.blocking(
      [&] { return enrol::verify(runtime::api_base_url(), arguments); });
}

core::Task<CommandResult<>> enrol_confirm(Caller caller, enrol::ConfirmArguments arguments) {
  Application& app = caller.app;
  const auto credential = co_await app.async.blocking(
      [&] { return enrol::confirm(runtime::api_base_url(), arguments, app.computer.name()); });
  if (!credential) co_return core::fail(credential.error());

  const auto former =
      co_await app.async.blocking([&] { return replace_credential(app, *credential); });
  if (!former) co_return core::fail(former.error());

  if (former->queue_owner != credential->tenant_id) {
    const bool handed_over = co_await queue_owner::hand_over(app, credential->tenant_id);
    if (!handed_over) {
      co_await app.async.blocking([&] { restore_credential(app, former->credential); });
      co_return core::fail(enrol::kNotFinished);
    }
    stop_working_for_former_owner(app, former->credential);
  }
  co_return CommandResult<>();
}

}  // namespace

void register_enrolment(runtime::CommandRegistry& registry) {
  registry.add("enrol_start", enrol_start);
  registry.add("enrol_verify", enrol_verify);
  registry.add("enrol_confirm", enrol_confirm);
}

}  // namespace vemlar::commands
