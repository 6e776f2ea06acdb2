#pragma once

#include <string_view>

#include "consent/unattended.h"
#include "core/task.h"
#include "runtime/application.h"

namespace vemlar::commands {

// Brings the web filter in line with the session after a punch (web_filter.cpp).
core::Task<> sync_proxy(runtime::Application& app);

// What the commands that a remote controller must not use answer while one is in control.
inline constexpr std::string_view kControlled = unattended::kControlled;

}  // namespace vemlar::commands
