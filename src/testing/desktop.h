#pragma once

#include <sys/types.h>

// For DESKTOP tests, each of which has a bus, a keyring and a display to itself.
namespace vemlar::test {

[[nodiscard]] pid_t keyring_pid();

// Locks the keyring, as it is at a login without a password.
void lock_keyring();

// Unlocks it again with its password, as the person does when a program first asks for a secret.
void unlock_keyring();

// Leaves the bus without a Secret Service, and with no way to start one.
void stop_secret_service();

}  // namespace vemlar::test
