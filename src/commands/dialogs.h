#pragma once

#include <optional>
#include <string_view>

#include "core/task.h"
#include "platform/shell.h"
#include "runtime/application.h"

// The five dialogs that open in windows of their own: "quit", "update", "notice", "sign-out" and
// "permissions". A dialog's kind is also its window's label.
namespace vemlar::commands {

// The window of a kind; nothing for a kind that is not a dialog.
[[nodiscard]] std::optional<platform::WindowSpec> dialog_window(std::string_view kind);

// Opens the dialog, or brings it forward when it is open already.
[[nodiscard]] core::Task<runtime::CommandResult<>> open_dialog(runtime::Application& app,
                                                               std::string kind);

// Adds "open_dialog".
void register_dialogs(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
