#include "commands/consent.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "commands/views.h"
#include "consent/request.h"
#include "consent/unattended.h"
#include "diagnostics/diagnostics.h"
#include "model/live.h"
#include "model/update.h"
#include "queue/actor.h"
#include "runtime/application.h"
#include "upload/credential.h"
#include "upload/purge.h"

namespace vemlar::commands {
namespace {

using consent::ConsentScope;
using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;
using upload::UploadError;

constexpr std::array kScopes = {
    ConsentScope::IdleActivityLevel, ConsentScope::ActiveAppName, ConsentScope::WindowTitle,
    ConsentScope::Screenshots,       ConsentScope::VisitedUrl,    ConsentScope::NetworkPolicy,
    ConsentScope::UsbDevices,        ConsentScope::ScreenLabel,
};

constexpr const char* kNotEnrolled = "This computer is not enrolled.";
constexpr const char* kNoNotice = "The server did not send the notice. Try again in a moment.";
constexpr const char* kNoNoticeVersion =
    "The server did not say which notice is in force. Try again in a moment.";
constexpr const char* kNothingToChange = "Nothing to change.";
constexpr const char* kNotAllDeleted =
    "Your choice is saved, but what was recorded before could not all be deleted yet. It will be "
    "deleted before anything is sent.";

struct AcknowledgeArguments {
  std::string version;

  static constexpr auto json_record() {
    return json::record(json::field("version", &AcknowledgeArguments::version));
  }
};

struct ChangeArguments {
  std::vector<std::string> grant;
  std::vector<std::string> withdraw;

  static constexpr auto json_record() {
    return json::record(json::field("grant", &ChangeArguments::grant),
                        json::field("withdraw", &ChangeArguments::withdraw));
  }
};

struct UnattendedArguments {
  bool on = false;

  static constexpr auto json_record() {
    return json::record(json::field("on", &UnattendedArguments::on));
  }
};

bool needs_screen_recording(ConsentScope scope) {
  return scope == ConsentScope::WindowTitle || scope == ConsentScope::Screenshots ||
         scope == ConsentScope::ScreenLabel;
}

// The scopes this agent knows, in the order given; a name given twice counts twice.
std::vector<ConsentScope> scopes_of(const std::vector<std::string>& names) {
  std::vector<ConsentScope> scopes;
  for (const std::string& name : names) {
    if (const auto scope = consent::scope_from_wire(name)) scopes.push_back(*scope);
  }
  return scopes;
}

// A client of the enrolled computer, or the sentence to give instead.
core::Task<CommandResult<upload::DeviceClient>> client_for(Application& app) {
  const auto stored =
      co_await app.async.blocking([&] { return upload::load_device_credential(app.keychain); });
  if (!stored || !*stored) co_return core::fail(std::string(kNotEnrolled));
  auto client = upload::DeviceClient::create(app.async, runtime::api_base_url(), **stored);
  if (!client) co_return core::fail(text(client.error()));
  co_return std::move(*client);
}

// What the person is told of a 409 and a 404, which differ between the windows.
struct ChangeSentences {
  std::string_view rejected;
  std::string_view unsupported;
};

std::string sentence_for(const UploadError& error, ChangeSentences sentences) {
  if (error.kind == UploadError::Kind::ConsentChangeRejected) {
    return std::string(sentences.rejected);
  }
  if (error.kind == UploadError::Kind::ConsentChangeUnsupported) {
    return std::string(sentences.unsupported);
  }
  return text(error);
}

// The answer to a change or an acknowledgement takes effect at once; the refresh does the rest.
ConsentView apply(Application& app, const upload::ConsentRefresh& refresh) {
  if (const auto update = app.state<update::SharedUpdate>()) update->set(refresh.update);
  ConsentView view = consent_view_of(refresh.gate);
  if (const auto gate = app.state<pipeline::SharedGate>()) gate->set(refresh.gate_to_store());
  return view;
}

CommandResult<ConsentView> consent_view(Caller caller) {
  const auto gate = registered<pipeline::SharedGate>(caller.app, "consent_view");
  if (!gate) return core::fail(gate.error());
  return consent_view_of(pipeline::read_gate(*gate));
}

core::Task<CommandResult<NoticeView>> notice_view(Caller caller) {
  auto client = co_await client_for(caller.app);
  if (!client) co_return core::fail(client.error());
  const auto refresh = co_await upload::fetch_consent(*client);
  if (!refresh) co_return core::fail(text(refresh.error()));
  if (!refresh->notice) co_return core::fail(std::string(kNoNotice));
  co_return NoticeView::of(*refresh->notice);
}

core::Task<CommandResult<ConsentView>> acknowledge_notice(Caller caller,
                                                          AcknowledgeArguments arguments) {
  if (live::CONTROLLING) co_return core::fail(std::string(unattended::kControlled));
  auto client = co_await client_for(caller.app);
  if (!client) co_return core::fail(client.error());
  const upload::ConsentChangeRequest acknowledgement{.notice_version = arguments.version,
                                                     .acknowledge = true};
  const auto refresh = co_await upload::post_consent_change(*client, acknowledgement);
  if (!refresh) {
    co_return core::fail(sentence_for(
        refresh.error(),
        {.rejected = "The notice changed while this window was open. Close it and open it again.",
         .unsupported = "Your organisation's server does not take this from the app yet. Sign "
                        "out and sign in again to read it."}));
  }
  co_return apply(caller.app, *refresh);
}

core::Task<CommandResult<ConsentView>> change_consent(Caller caller, ChangeArguments arguments) {
  Application& app = caller.app;
  if (live::CONTROLLING) co_return core::fail(std::string(unattended::kControlled));
  upload::ConsentChangeRequest change{.grant = scopes_of(arguments.grant),
                                      .withdraw = scopes_of(arguments.withdraw)};
  if (change.grant.empty() && change.withdraw.empty()) {
    co_return core::fail(std::string(kNothingToChange));
  }
  auto client = co_await client_for(app);
  if (!client) co_return core::fail(client.error());

  const auto in_force = co_await upload::fetch_consent(*client);
  if (!in_force) co_return core::fail(text(in_force.error()));
  if (!in_force->notice_version) co_return core::fail(std::string(kNoNoticeVersion));
  change.notice_version = *in_force->notice_version;

  const auto refresh = co_await upload::post_consent_change(*client, change);
  if (!refresh) {
    co_return core::fail(sentence_for(
        refresh.error(),
        {.rejected = "The notice changed while this screen was open. Close it and open it again.",
         .unsupported =
             "Your organisation's server does not take changes from the app yet. Ask HR."}));
  }
  ConsentView view = apply(app, *refresh);

  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  if (change.withdraw.empty() || !queue) co_return view;
  // Whatever the server now says, what the person withdrew goes, and before the reply.
  if (co_await upload::purge_withdrawn(**queue, change.withdraw)) co_return view;
  if (app.data_dir) {
    std::string scopes;
    for (const ConsentScope scope : change.withdraw) {
      scopes += std::string(scopes.empty() ? "" : ",") + std::string(consent::wire_name(scope));
    }
    co_await app.async.blocking([&] {
      diagnostics::report_error(*app.data_dir, app.clock, app.computer,
                                "withdrawn data could not all be deleted yet",
                                "withdrawn: " + scopes);
    });
  }
  co_return core::fail(std::string(kNotAllDeleted));
}

core::Task<CommandResult<bool>> set_unattended(Caller caller, UnattendedArguments arguments) {
  Application& app = caller.app;
  if (!app.data_dir) co_return core::fail(std::string(unattended::kNotSaved));
  const auto saved =
      co_await app.async.blocking([&] { return unattended::set(*app.data_dir, arguments.on); });
  if (!saved) co_return core::fail(saved.error());
  // So that the server hears of it now rather than at the next refresh; its answer is not used.
  if (auto client = co_await client_for(app)) std::ignore = co_await upload::fetch_consent(*client);
  co_return unattended::ALLOWED.load();
}

}  // namespace

ConsentView consent_view_of(const consent::ConsentGate& gate) {
  ConsentView view{.app_usage = gate.app_usage, .told = gate.employment_basis};
  for (const ConsentScope scope : kScopes) {
    const std::string_view name = consent::wire_name(scope);
    const auto asked =
        std::find_if(gate.pending.begin(), gate.pending.end(),
                     [&](const consent::PendingScope& each) { return each.scope == name; });
    const bool pending = asked != gate.pending.end();
    view.scopes.push_back({.scope = std::string(name),
                           .granted = gate.allows(scope),
                           .pending = pending,
                           .label = pending ? std::optional(asked->label) : std::nullopt,
                           .needs_screen_recording = needs_screen_recording(scope)});
  }
  for (const consent::PendingScope& each : gate.pending) {
    if (consent::scope_from_wire(each.scope)) continue;
    view.scopes.push_back({.scope = each.scope, .pending = true, .label = each.label});
  }
  if (gate.blur) view.blurred = gate.blur->shown_groups();
  view.notice_unread = gate.notice_unread;
  return view;
}

NoticeView NoticeView::of(const enrol::Notice& notice) {
  return {.version = notice.version,
          .text = notice.text,
          .retention_days = notice.retention_days,
          .platform_days = notice.platform_days,
          .read = notice.read,
          .edition = notice.edition,
          .effective = notice.effective,
          .whats_new = notice.whats_new};
}

void register_consent(runtime::CommandRegistry& registry) {
  registry.add("consent_view", consent_view);
  registry.add("notice_view", notice_view);
  registry.add("acknowledge_notice", acknowledge_notice);
  registry.add("change_consent", change_consent);
  registry.add("set_unattended", set_unattended);
}

}  // namespace vemlar::commands
