#include "commands/commands.h"

#include "commands/clocking.h"
#include "commands/day.h"
#include "commands/dialogs.h"
#include "commands/leaving.h"
#include "commands/views.h"

namespace vemlar::commands {

void register_commands(runtime::CommandRegistry& registry) {
  register_clocking(registry);
  register_leaving(registry);
  register_views(registry);
  register_dialogs(registry);
  register_day(registry);
}

}  // namespace vemlar::commands
