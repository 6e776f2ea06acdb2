#include "commands/leaving.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "commands/clocking.h"
#include "commands/dialogs.h"
#include "commands/joins.h"
#include "lifecycle/sign_out.h"
#include "model/consent.h"
#include "model/live.h"
#include "queue/actor.h"
#include "upload/credential.h"
#include "upload/drain.h"

namespace vemlar::commands {
namespace {

using namespace std::chrono_literals;
using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;
using upload::UploadError;

// Time for the last records, the clock-out's among them, to reach the queue and go.
constexpr core::Millis kSettleTime = 6s;
constexpr core::Millis kSignOutSendLimit = 120s;
constexpr core::Millis kQuitSendLimit = 15s;

constexpr std::string_view kUnreadable =
    "The saved sign-in cannot be read right now. Try again after unlocking this computer.";
constexpr std::string_view kBadAddress = "Brastel's address is not usable on this computer.";
constexpr std::string_view kServerTooOld =
    "Your organisation's Brastel is older than this app and cannot sign a device out yet.";
constexpr std::string_view kOffline =
    "Signing out needs a connection, so Brastel can close this computer. Try again when online.";

struct SignOutArguments {
  std::optional<bool> discard;

  static constexpr auto json_record() {
    return json::record(json::field("discard", &SignOutArguments::discard));
  }
};

template <typename T>
CommandResult<T> refuse(std::string_view text) {
  return core::fail(std::string(text));
}

std::optional<upload::PacksWire> pack_limits(Application& app) {
  const auto gate = app.state<pipeline::SharedGate>();
  return gate ? pipeline::read_gate(*gate).packs : std::nullopt;
}

// The number of records left afterwards; nothing when there is no queue to send from.
core::Task<std::optional<uint64_t>> send_what_is_queued(Application& app,
                                                        upload::DeviceClient& client,
                                                        core::Millis limit) {
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  if (!queue) co_return std::nullopt;
  auto sent = upload::send_everything(limit, client, **queue, pack_limits(app));
  co_return co_await std::move(sent);
}

core::Task<session::SessionState> clock_out_now(Application& app) {
  co_return co_await clock_to(std::nullopt, app, app.clock.wall_ms(), false, ClockMode::ByPerson);
}

core::Task<CommandResult<SignOutView>> sign_out(Caller caller, SignOutArguments arguments) {
  Application& app = caller.app;
  if (live::CONTROLLING) co_return refuse<SignOutView>(kControlled);

  const auto stored =
      co_await app.async.blocking([&] { return upload::load_device_credential(app.keychain); });
  if (!stored) co_return refuse<SignOutView>(kUnreadable);
  if (!*stored) co_return SignOutView{.signed_out = true};
  const upload::DeviceCredential credential = **stored;
  auto client = upload::DeviceClient::create(app.async, runtime::api_base_url(), credential);
  if (!client) co_return refuse<SignOutView>(kBadAddress);

  std::ignore = co_await clock_out_now(app);
  if (!arguments.discard.value_or(false)) {
    co_await core::sleep(app.clock, kSettleTime);
    const std::optional<uint64_t> left =
        co_await send_what_is_queued(app, *client, kSignOutSendLimit);
    if (left && *left > 0) {
      co_return SignOutView{.signed_out = false, .unsent = static_cast<int64_t>(*left)};
    }
  }

  const upload::Result<void> revoked = co_await client->revoke_device();
  if (!revoked && revoked.error().kind != UploadError::Kind::CredentialRejected) {
    co_return refuse<SignOutView>(
        revoked.error().kind == UploadError::Kind::ConsentChangeUnsupported ? kServerTooOld
                                                                            : kOffline);
  }
  co_await runtime::sign_out_locally(app, credential, runtime::SignOutReason::Self);
  co_return SignOutView{.signed_out = true};
}

core::Task<CommandResult<>> quit_request(Caller caller) {
  if (current_session(caller.app).clocked_in) {
    auto opened = open_dialog(caller.app, "quit");
    co_return co_await std::move(opened);
  }
  caller.app.shell.exit(0);
  co_return CommandResult<>();
}

core::Task<CommandResult<>> clock_out_and_quit(Caller caller) {
  Application& app = caller.app;
  if (live::CONTROLLING) co_return refuse<void>(kControlled);
  const session::SessionState after = co_await clock_out_now(app);
  if (after.clocked_in) co_return refuse<void>("Could not clock out. Try again.");

  co_await core::sleep(app.clock, kSettleTime);
  const auto stored =
      co_await app.async.blocking([&] { return upload::load_device_credential(app.keychain); });
  if (stored && *stored) {
    if (auto client = upload::DeviceClient::create(app.async, runtime::api_base_url(), **stored)) {
      std::ignore = co_await send_what_is_queued(app, *client, kQuitSendLimit);
    }
  }
  app.shell.exit(0);
  co_return CommandResult<>();
}

}  // namespace

void register_leaving(runtime::CommandRegistry& registry) {
  registry.add("sign_out", sign_out);
  registry.add("quit_request", quit_request);
  registry.add("clock_out_and_quit", clock_out_and_quit);
}

}  // namespace vemlar::commands
