#pragma once

#include "core/task.h"
#include "runtime/application.h"
#include "upload/client.h"
#include "upload/credential.h"

namespace vemlar::runtime {

// Starts the consent refresh with a client of its own, and signs the computer out when the server
// rejects the credential. False, having said so, when no client can be made for the server's
// address: then nothing may talk to the server.
bool start_consent_refresh(Application& app, const upload::DeviceCredential& credential);

// The task that it starts. It ends when `loop_stop` is raised, after a revocation, or when this
// computer has signed the credential out itself.
[[nodiscard]] core::Task<> keep_consent(Application& app, upload::DeviceClient client);

}  // namespace vemlar::runtime
