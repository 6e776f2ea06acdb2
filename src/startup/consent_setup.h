#pragma once

#include <string_view>

#include "core/task.h"
#include "runtime/application.h"
#include "upload/client.h"
#include "upload/credential.h"

namespace vemlar::runtime {

// The start line when no client can be made for the server's address.
inline constexpr std::string_view kBaseRefused =
    "VEMLAR_API_URL is not https, running dormant (no upload)";

// Starts the consent refresh with a client of its own, and signs the computer out when the server
// rejects the credential. False, having said so once, when no client can be made for the server's
// address: then neither the refresh nor the upload runs, and no task that needs a client.
bool start_consent_refresh(Application& app, const upload::DeviceCredential& credential);

// The task that it starts. It ends when `loop_stop` is raised, after a revocation, or when this
// computer has signed the credential out itself.
[[nodiscard]] core::Task<> keep_consent(Application& app, upload::DeviceClient client);

}  // namespace vemlar::runtime
