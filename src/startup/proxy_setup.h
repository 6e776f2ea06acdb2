#pragma once

#include <memory>

#include "queue/actor.h"
#include "runtime/application.h"
#include "upload/client.h"

// The web-filter proxy's place in start-up and shut-down.
namespace vemlar::runtime {

// Makes the one supervisor, publishes it, has its blocked pages queued and registers it.
void set_up_proxy(Application& app, std::shared_ptr<queue::actor::Queue> queue);

// Points the supervisor at the server and starts the task that keeps the child's lookup
// credential fresh and its filtering in line every 300 s.
void start_proxy_task(Application& app, const upload::DeviceCredential& credential);

// Renews the lookup credential and hands it to the child.
core::Task<> renew_lookup_bearer(upload::DeviceClient* client, Application& app);

// Ends the child, which must not go on filtering, or hold its port, after the agent.
void stop_proxy(Application& app);

}  // namespace vemlar::runtime
