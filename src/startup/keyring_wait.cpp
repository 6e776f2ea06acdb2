#include "startup/keyring_wait.h"

#include <chrono>
#include <utility>

#include "core/log.h"
#include "core/notification.h"
#include "core/saturating.h"
#include "queue/keystore.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;

constexpr core::Millis kFirstChecks = 5s;
constexpr core::Millis kFirstChecksFor = 10min;
// A keyring may stay locked all day; a look costs the Secret Service a session of its own.
constexpr core::Millis kLaterChecks = 1min;

core::Task<> wait_then_resume(Application& app, std::function<void(Application&)> resume) {
  core::Clock& clock = app.async.clock();
  const int64_t started_ms = clock.steady_ms();
  for (;;) {
    const core::Millis waited(core::saturating_sub(clock.steady_ms(), started_ms));
    const core::Millis pause = waited < kFirstChecksFor ? kFirstChecks : kLaterChecks;
    if (co_await core::sleep_or_stop(clock, pause, app.loop_stop)) co_return;
    const bool locked =
        co_await app.async.blocking([&] { return keychain_unavailable(app.keychain); });
    if (!locked) break;
  }
  core::log("keyring unlocked, starting");
  co_await app.async.blocking([&] { resume(app); });
}

}  // namespace

bool keychain_unavailable(platform::Keychain& keychain) {
  const auto item = keychain.read(queue::keystore::kAccount);
  return !item && item.error() == platform::KeychainError::Unavailable;
}

bool resume_once_keychain_opens(Application& app, std::function<void(Application&)> resume) {
  if (!keychain_unavailable(app.keychain)) return false;
  core::log("keyring locked, waiting for it to be unlocked");
  app.async.spawn(wait_then_resume(app, std::move(resume)));
  return true;
}

}  // namespace vemlar::runtime
