#pragma once

#include <functional>
#include <string>

#include "platform/linux/webkit_shell.h"
#include "runtime/application.h"

namespace vemlar::run {

// The embedded web application under its security policy.
[[nodiscard]] platform::WebSite embedded_site();

// Assembles the agent on the real desktop and runs it to the end of the process. Returns, with the
// reason, only when it cannot be built. `extend` may add to the assembled application.
[[nodiscard]] std::string run(platform::WebSite site,
                              const std::function<void(runtime::Application&)>& extend = {});

}  // namespace vemlar::run
