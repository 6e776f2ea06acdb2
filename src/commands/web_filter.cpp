#include "commands/web_filter.h"

#include <memory>
#include <utility>

#include "commands/joins.h"
#include "commands/views.h"
#include "core/files.h"
#include "core/log.h"
#include "core/saturating.h"
#include "core/text.h"
#include "platform/data_dir.h"
#include "proxy/proxy.h"

namespace vemlar::commands {
namespace {

using runtime::Caller;
using runtime::CommandResult;

constexpr int64_t kCeilingMs = 43'200'000;  // Twelve hours.
constexpr std::string_view kCertificate = "vemlar-ca.crt.pem";
constexpr std::string_view kNextCertificate = "vemlar-ca.next.crt.pem";
constexpr std::string_view kExpires = "vemlar-ca.expires";
constexpr std::string_view kExported = "Vemlar-certificate.crt";

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Ten characters of digits and "-", such as "2027-06-30"; anything else is not shown.
std::optional<std::string> expiry_in(const std::filesystem::path& dir) {
  const auto text = core::read_file(dir / kExpires, 4096);
  if (!text) return std::nullopt;
  const std::string_view date = core::trim(*text);
  if (date.size() != 10) return std::nullopt;
  for (const char c : date) {
    if ((c < '0' || c > '9') && c != '-') return std::nullopt;
  }
  return std::string(date);
}

using SharedSupervisor = std::shared_ptr<proxy::Supervisor>;

struct Decision {
  std::optional<std::string> policy;
  bool enforcing = false;
};

}  // namespace

bool enforcing(const consent::ConsentGate& gate, const session::SessionState& session,
               int64_t now_ms) {
  if (!gate.allows(consent::ConsentScope::NetworkPolicy)) return false;
  if (!session.clocked_in || session.paused_since_ms) return false;
  return !session.since_ms || core::saturating_sub(now_ms, *session.since_ms) < kCeilingMs;
}

core::Task<> sync_proxy(runtime::Application& app) {
  const auto supervisor = app.state<SharedSupervisor>();
  if (!supervisor || !*supervisor || !(*supervisor)->installed() || !app.data_dir) co_return;
  const std::filesystem::path dir = *app.data_dir;

  Decision decision;
  if (const auto gate = app.state<pipeline::SharedGate>()) {
    const consent::ConsentGate copy = pipeline::read_gate(*gate);
    const auto session = app.state<session::SharedSession>();
    const session::SessionState now =
        session ? session::read_session(*session) : session::SessionState{};
    decision = {copy.policy, enforcing(copy, now, app.clock.wall_ms())};
  }
  proxy::Supervisor& proxy = **supervisor;
  if (!proxy.installed()) co_return;
  const std::optional<std::filesystem::path> policy_path =
      decision.policy ? std::optional(dir / "policy.json") : std::nullopt;
  const bool ready = co_await app.async.blocking([&] {
    proxy.store_policy(dir, decision.policy);
    proxy.retire_stale(decision.policy);
    if (!decision.enforcing) return true;
    const auto started = proxy.ensure_running(dir, policy_path);
    if (!started) core::print_line("[vemlar/proxy] could not start: " + started.error());
    return started.has_value();
  });
  if (!ready) co_return;
  co_await app.async.blocking([&] { proxy.sync(decision.enforcing); });
}

BlockingStatus blocking_status(runtime::Application& app, const consent::ConsentGate& gate) {
  BlockingStatus status{.available = proxy::resolve_bin().has_value(),
                        .granted = gate.allows(consent::ConsentScope::NetworkPolicy)};
  if (const auto supervisor = app.state<SharedSupervisor>(); supervisor && *supervisor) {
    status.pac_url = (*supervisor)->pac_url();
    status.pac_moved = (*supervisor)->pac_moved();
    if (const auto destination = certificate_destination(app);
        destination && is_file(*destination)) {
      status.certificate_path = core::to_valid_utf8(destination->string());
    }
  }
  if (app.data_dir) {
    status.certificate_expires = expiry_in(*app.data_dir);
    status.certificate_renew = is_file(*app.data_dir / kNextCertificate);
    status.certificate_made = is_file(*app.data_dir / kCertificate);
  }
  return status;
}

CommandResult<std::string> export_certificate(runtime::Application& app) {
  if (!app.data_dir) return core::fail(std::string("no application data directory"));
  const auto next = *app.data_dir / kNextCertificate;
  const auto source = is_file(next) ? next : *app.data_dir / kCertificate;
  const auto bytes = core::read_file(source, 1024 * 1024);
  if (!bytes) {
    return core::fail(
        std::string("No certificate yet — it is created the first time blocking runs."));
  }
  const auto destination = certificate_destination(app);
  if (!destination) return core::fail(std::string("nowhere to save it"));
  if (const auto written = core::write_file_atomically(*destination, *bytes); !written) {
    return core::fail("could not save it: " + written.error().message());
  }
  return core::to_valid_utf8(destination->string());
}

std::optional<std::filesystem::path> certificate_destination(runtime::Application& app) {
  if (auto downloads = platform::download_dir()) return *downloads / kExported;
  if (app.data_dir) return *app.data_dir / kExported;
  return std::nullopt;
}

void register_web_filter(runtime::CommandRegistry& registry) {
  registry.add("blocking_status", [](Caller caller) -> CommandResult<BlockingStatus> {
    const auto gate = registered<pipeline::SharedGate>(caller.app, "blocking_status");
    if (!gate) return core::fail(gate.error());
    return blocking_status(caller.app, pipeline::read_gate(*gate));
  });
  registry.add("export_certificate", [](Caller caller) { return export_certificate(caller.app); });
}

}  // namespace vemlar::commands
