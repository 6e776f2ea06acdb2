#pragma once

#include "platform/shell.h"
#include "runtime/application.h"

namespace vemlar::runtime {

// Adds the operations of the window shell ("window:set_size" and so on) that pages can call. Those
// on a window act on the calling one.
void register_shell_operations(CommandRegistry& commands);

// Carries out a page's call if its window has the grant, and refuses it otherwise.
void answer_page(Application& app, platform::PageCall call);

}  // namespace vemlar::runtime
