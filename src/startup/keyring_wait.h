#pragma once

#include <functional>

#include "platform/keychain.h"
#include "runtime/application.h"

// A login that does not unlock the keyring (an automatic login, some display managers) starts the
// agent before it can read its secrets. It waits for the keyring to be unlocked, instead of
// staying dormant for the whole session.
namespace vemlar::runtime {

// Whether the keychain cannot be read now, as while its keyring is locked.
[[nodiscard]] bool keychain_unavailable(platform::Keychain& keychain);

// When the keychain cannot be read now, looks again every few seconds (every minute once ten
// minutes have passed) until it can, and then calls `resume` once, on the blocking pool. Gives
// whether it waits; it gives up only when the application's loops are stopped.
bool resume_once_keychain_opens(Application& app, std::function<void(Application&)> resume);

}  // namespace vemlar::runtime
