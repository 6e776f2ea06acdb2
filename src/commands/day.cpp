#include "commands/day.h"

#include <memory>

#include "commands/away.h"
#include "commands/views.h"
#include "consent/request.h"
#include "model/consent.h"
#include "model/link.h"
#include "model/update.h"
#include "queue/actor.h"
#include "upload/answers.h"
#include "upload/credential.h"

namespace vemlar::commands {
namespace {

using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;

constexpr int64_t kCheckAgainMs = 60'000;
constexpr std::string_view kUnreachable =
    "Could not reach the server. Check your connection and try again.";

update::UpdateRequirement requirement(Application& app) {
  const auto shared = app.state<update::SharedUpdate>();
  return shared ? update::read(*shared) : update::UpdateRequirement{};
}

// Every failure is "no summary": the panel then shows none.
core::Task<CommandResult<std::optional<upload::MyDay>>> my_day(Caller caller) {
  std::optional<upload::DeviceClient> client = co_await away::client(caller.app);
  if (!client) co_return std::optional<upload::MyDay>();
  const auto day = co_await client->my_day();
  co_return day.value_or(std::nullopt);
}

core::Task<CommandResult<LinkStatus>> link_status(Caller caller) {
  const auto link = registered<link::SharedLink>(caller.app, "link_status");
  if (!link) co_return core::fail(link.error());
  const auto queue = registered<std::shared_ptr<queue::actor::Queue>>(caller.app, "link_status");
  if (!queue) co_return core::fail(queue.error());
  const link::Link now = link::read(*link);
  const auto depth = co_await (*queue)->depth_and_bytes();
  co_return LinkStatus{
      .last_ok_ms = now.last_reached_ms, .paused = now.paused, .waiting = depth ? depth->rows : 0};
}

// Whether this call is the one to ask the server; at most one in a minute is.
bool claim_check(int64_t now_ms) {
  int64_t last = update::LAST_CHECK_MS;
  while (true) {
    if (last != 0 && last <= now_ms && now_ms - last < kCheckAgainMs) return false;
    if (update::LAST_CHECK_MS.compare_exchange_weak(last, now_ms)) return true;
  }
}

core::Task<CommandResult<update::UpdateRequirement>> check_update_now(Caller caller) {
  Application& app = caller.app;
  if (!claim_check(app.clock.wall_ms())) co_return requirement(app);

  const auto stored =
      co_await app.async.blocking([&] { return upload::load_device_credential(app.keychain); });
  if (!stored || !*stored) co_return requirement(app);
  auto client = upload::DeviceClient::create(app.async, runtime::api_base_url(), **stored);
  if (!client) co_return core::fail(std::string(kUnreachable));

  // The consent refresh's own request; of its answer only the update requirement is taken.
  const auto heard = co_await upload::fetch_consent(*client);
  if (!heard) co_return core::fail(std::string(kUnreachable));
  if (const auto shared = app.state<update::SharedUpdate>()) shared->set(heard->update);
  if (heard->update.required) {
    // As the consent refresh does: an agent too old to be trusted records nothing.
    if (const auto gate = app.state<pipeline::SharedGate>()) gate->set({});
  }
  co_return heard->update;
}

}  // namespace

void register_day(runtime::CommandRegistry& registry) {
  registry.add("my_day", my_day);
  registry.add("link_status", link_status);
  registry.add("check_update_now", check_update_now);
}

}  // namespace vemlar::commands
