#include "startup/consent_setup.h"

#include <chrono>
#include <memory>
#include <utility>

#include "commands/autoclock.h"
#include "consent/refresh.h"
#include "core/log.h"
#include "lifecycle/sign_out.h"
#include "server_commands/applock.h"

namespace vemlar::runtime {

using namespace std::chrono_literals;

core::Task<> keep_consent(Application& app, upload::DeviceClient client) {
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  const auto gate = app.state<pipeline::SharedGate>();
  const auto update = app.state<update::SharedUpdate>();
  const auto greeting = app.state<greeting::SharedGreeting>();
  const auto link = app.state<link::SharedLink>();
  if (!queue || !gate || !update || !greeting || !link) co_return;
  pipeline::RefreshTargets targets{
      .gate = *gate, .update = *update, .greeting = *greeting, .link = *link};
  if (const auto heard = app.state<autoclock::SharedSetting>()) {
    targets.attendance = [heard = *heard](const std::optional<json::Value>& attendance) {
      autoclock::set(heard, autoclock::Setting::from_wire(attendance));
    };
  }

  targets.app_lock = [](const std::optional<json::Value>& app_lock, bool lock_mode_app,
                        std::optional<uint32_t> lock_mins, int64_t heard_steady_ms) {
    applock::server_says(applock::Open::from_wire(app_lock), lock_mode_app, lock_mins,
                         heard_steady_ms);
  };

  const upload::DeviceCredential started_with = client.credential();
  const pipeline::RefreshEnd end = co_await pipeline::run_consent_refresh(
      {.interval = 300s, .grace = 604'800s}, std::move(client), std::move(targets), app.loop_stop,
      *queue);
  if (end != pipeline::RefreshEnd::Revoked) co_return;

  const auto stored =
      co_await app.async.blocking([&] { return upload::load_device_credential(app.keychain); });
  // Removed or replaced meanwhile: that is another enrolment's business.
  if (stored && (!*stored || (*stored)->device_id != started_with.device_id)) co_return;
  const upload::DeviceCredential& revoked = stored ? **stored : started_with;
  // One that this computer signed out itself is no revocation; the next start removes it.
  if (upload::is_signed_out(revoked)) co_return;
  co_await sign_out_locally(app, revoked, SignOutReason::Revoked);
}

bool start_consent_refresh(Application& app, const upload::DeviceCredential& credential) {
  auto client = upload::DeviceClient::create(app.async, api_base_url(), credential);
  if (!client) {
    core::log("{}", kBaseRefused);
    return false;
  }
  app.async.spawn(keep_consent(app, std::move(*client)));
  return true;
}

}  // namespace vemlar::runtime
