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
// How often the count of dropped pages is told, when there is one.
constexpr auto kDropReport = 60s;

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

void BlockedPages::offer(Page page) {
  {
    const std::lock_guard lock(mutex_);
    if (pages_.size() >= room_) {
      ++dropped_;
      return;
    }
    pages_.push_back(std::move(page));
  }
  arrived_.notify_one();
}

std::optional<BlockedPages::Page> BlockedPages::take() {
  const std::lock_guard lock(mutex_);
  if (pages_.empty()) return std::nullopt;
  Page page = std::move(pages_.front());
  pages_.pop_front();
  if (pages_.empty()) pages_.shrink_to_fit();  // A burst's memory goes back.
  return page;
}

void BlockedPages::count_dropped() {
  const std::lock_guard lock(mutex_);
  ++dropped_;
}

uint64_t BlockedPages::take_dropped() {
  const std::lock_guard lock(mutex_);
  return std::exchange(dropped_, 0);
}

core::Task<> run_blocked_pages(Application& app, std::shared_ptr<queue::actor::Queue> queue,
                               std::shared_ptr<BlockedPages> pages) {
  int64_t told_ms = app.clock.steady_ms();
  for (;;) {
    core::Waiter waiter(app.loop_stop, pages->arrived());
    while (std::optional<BlockedPages::Page> page = pages->take()) {
      const auto stored = co_await queue->enqueue_waiting(
          queue::ItemKind::PolicyBlocked, std::move(page->payload), page->at_ms, kQueuePatience);
      if (!stored) pages->count_dropped();
    }
    if (app.clock.steady_ms() - told_ms >= core::Millis(kDropReport).count()) {
      told_ms = app.clock.steady_ms();
      if (const uint64_t dropped = pages->take_dropped(); dropped > 0) {
        core::log("{} blocked pages were not recorded: the offline queue had no room", dropped);
      }
    }
    const std::optional<core::Notification> woken =
        co_await waiter.wait_for(app.clock, kDropReport);
    if (woken == app.loop_stop) co_return;
  }
}

void set_up_proxy(Application& app, std::shared_ptr<queue::actor::Queue> queue) {
  auto supervisor = std::make_shared<proxy::Supervisor>();
  proxy::Supervisor::publish(supervisor);
  auto pages = std::make_shared<BlockedPages>();
  app.async.spawn(run_blocked_pages(app, std::move(queue), pages));
  supervisor->on_block([&app, pages](proxy::Blocked page) {
    ingest::PolicyBlockPayload payload{.domain = proxy::host_of(page.url),
                                       .rule_kind = std::move(page.kind),
                                       .rule_pattern = std::move(page.pattern),
                                       .publisher = std::move(page.publisher),
                                       .url = std::move(page.url)};
    // The server would refuse it for ever.
    if (!ingest::validate(payload)) return;
    pages->offer({json::write(payload), app.clock.wall_ms()});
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
