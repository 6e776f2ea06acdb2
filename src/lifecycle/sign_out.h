#pragma once

#include <functional>
#include <vector>

#include "core/shared.h"
#include "core/task.h"
#include "runtime/application.h"
#include "upload/credential.h"

namespace vemlar::runtime {

enum class SignOutReason { Revoked, Self };

// What a subsystem adds to every local sign-out, at start-up. Steps run in the order added: those
// of Stop before the records are deleted, those of Forget with the person's own state.
enum class SignOutPhase { Stop, Forget };
using SignOutStep = std::function<core::Task<>(Application& app)>;
void add_sign_out_step(Application& app, SignOutPhase phase, SignOutStep step);

// Makes the computer forget the enrolment that `credential` belongs to, and all it holds about the
// person, and tells the windows. No request is made with the credential from here on, so whatever
// is to reach the server must be sent first. A step that fails does not keep the others from
// running.
[[nodiscard]] core::Task<> sign_out_locally(Application& app, upload::DeviceCredential credential,
                                            SignOutReason reason);

// For start-up, before any client is made. When an earlier run could not remove the credential it
// signed out, marks that one signed out again and tries once more. Any other is left alone.
void finish_sign_out(Application& app);

}  // namespace vemlar::runtime
