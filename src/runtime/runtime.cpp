#include "runtime/runtime.h"

#include "consent/consent.h"
#include "consent/unattended.h"
#include "runtime/page_calls.h"
#include "runtime/session.h"

namespace vemlar::runtime {

void register_commands(Application& app) { register_shell_operations(app.commands); }

void spawn_agent_loops(Application& app) {
  if (!app.data_dir) return;

  const auto session = session::shared_session();
  unattended::load(*app.data_dir);
  session.set(session::persist::load(*app.data_dir));

  app.manage(session);
  app.manage(pipeline::shared_gate());
}

}  // namespace vemlar::runtime
