#include "startup/proxy_setup.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "commands/web_filter.h"
#include "core/log.h"
#include "model/session.h"
#include "proxy/proxy.h"
#include "queue/ingest.h"
#include "queue/payloads.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;
using SharedSupervisor = std::shared_ptr<proxy::Supervisor>;

constexpr auto kPeriod = 300s;
// The child's credential stays good at least this long after it is handed over.
constexpr auto kLookupValidity = 600s;
// A blocked page is worth a wait for room in the queue's channel rather than being lost.
constexpr auto kQueuePatience = 30s;

core::Task<> queue_page(std::shared_ptr<queue::actor::Queue> queue, std::string payload,
                        int64_t at_ms) {
  [[maybe_unused]] const auto stored = co_await queue->enqueue_waiting(
      queue::ItemKind::PolicyBlocked, std::move(payload), at_ms, kQueuePatience);
}

core::Task<> run_credential_task(Application& app, std::optional<upload::DeviceClient> client) {
  upload::DeviceClient* const own = client ? &*client : nullptr;
  co_await renew_lookup_bearer(own, app);
  for (;;) {
    if (co_await core::sleep_or_stop(app.clock, kPeriod, app.loop_stop)) co_return;
    co_await renew_lookup_bearer(own, app);
    co_await commands::sync_proxy(app);
  }
}

}  // namespace

void set_up_proxy(Application& app, std::shared_ptr<queue::actor::Queue> queue) {
  auto supervisor = std::make_shared<proxy::Supervisor>();
  proxy::Supervisor::publish(supervisor);
  supervisor->on_block([&app, queue = std::move(queue)](proxy::Blocked page) {
    ingest::PolicyBlockPayload payload{.domain = proxy::host_of(page.url),
                                       .rule_kind = std::move(page.kind),
                                       .rule_pattern = std::move(page.pattern),
                                       .publisher = std::move(page.publisher),
                                       .url = std::move(page.url)};
    // The server would refuse it for ever.
    if (!ingest::validate(payload)) return;
    app.async.spawn(queue_page(queue, json::write(payload), app.clock.wall_ms()));
  });
  app.manage(SharedSupervisor(std::move(supervisor)));
}

void start_proxy_task(Application& app, const upload::DeviceCredential& credential) {
  const auto supervisor = app.state<SharedSupervisor>();
  if (!supervisor || !*supervisor) return;
  (*supervisor)->resolve_via(api_base_url());
  auto client = upload::DeviceClient::create(app.async, api_base_url(), credential);
  app.async.spawn(
      run_credential_task(app, client ? std::optional(std::move(*client)) : std::nullopt));
}

core::Task<> renew_lookup_bearer(upload::DeviceClient* client, Application& app) {
  const auto supervisor = app.state<SharedSupervisor>();
  if (!supervisor || !*supervisor || !(*supervisor)->installed() || client == nullptr) co_return;
  auto token = co_await client->lasting_token(kLookupValidity);
  if (!token) co_return;
  proxy::Supervisor& proxy = **supervisor;
  std::string credential = std::move(*token);
  co_await app.async.blocking([&] { proxy.renew_resolver_token(std::move(credential)); });
}

void stop_proxy(Application& app) {
  if (const auto supervisor = app.state<SharedSupervisor>(); supervisor && *supervisor) {
    (*supervisor)->stop();
  }
}

}  // namespace vemlar::runtime
