#pragma once

#include "runtime/command_registry.h"

namespace vemlar::commands {

// Adds "enrol_start", "enrol_verify" and "enrol_confirm".
void register_enrolment(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
