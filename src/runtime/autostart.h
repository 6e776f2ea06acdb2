#pragma once

#include <string_view>

#include "core/result.h"
#include "runtime/application.h"

// The login item that starts the agent when the person logs in.
namespace vemlar::autostart {

enum class Error { NotAdded, NotRemoved };

[[nodiscard]] std::string_view text(Error error);

[[nodiscard]] core::Result<void, Error> set(runtime::Application& app, bool enabled);

// False also when it cannot be told.
[[nodiscard]] bool enabled(runtime::Application& app);

// Registers it when it is wanted and missing; never removes it.
void ensure(runtime::Application& app, bool wanted);

}  // namespace vemlar::autostart
