#include "upload/purge.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"

namespace vemlar::upload {
namespace {

using consent::ConsentScope;
using queue::ItemKind;
using queue::store::QueueRewrite;
using Scopes = std::set<ConsentScope>;

constexpr std::string_view kPendingName = "purge.pending";

// Guards the directory and every change of the file.
std::mutex noting;
std::optional<std::filesystem::path> pending_dir;

// Needs the lock.
Scopes read_noted() {
  if (!pending_dir) return {};
  const auto text = core::read_file(*pending_dir / kPendingName);
  if (!text) return {};
  const auto scopes = purge::read_pending(*text);
  return scopes ? Scopes(scopes->begin(), scopes->end()) : Scopes{};
}

// Needs the lock.
void write_noted(const Scopes& scopes) {
  if (!pending_dir) return;
  const std::filesystem::path path = *pending_dir / kPendingName;
  if (scopes.empty()) return core::discard_file(path);
  std::vector<std::string_view> names;
  for (const ConsentScope scope : scopes) names.push_back(consent::wire_name(scope));
  if (const auto written = core::write_file_atomically(path, json::write(names)); !written) {
    core::log("could not note the withdrawn scopes: {}", written.error().message());
  }
}

}  // namespace

std::vector<PurgeStep> withdrawal_plan(const std::vector<ConsentScope>& withdrawn) {
  const auto out = [&](ConsentScope scope) {
    return std::find(withdrawn.begin(), withdrawn.end(), scope) != withdrawn.end();
  };
  const auto strip = [](std::vector<std::string> names) {
    return QueueRewrite::strip_members(std::move(names));
  };
  std::vector<PurgeStep> plan;
  const bool apps = out(ConsentScope::ActiveAppName);
  const bool activity = out(ConsentScope::IdleActivityLevel);
  if (apps) {
    plan.push_back({ItemKind::AppUsage, QueueRewrite::delete_all()});
    plan.push_back({ItemKind::ActiveWindow, QueueRewrite::delete_all()});
  } else {
    if (out(ConsentScope::WindowTitle)) plan.push_back({ItemKind::ActiveWindow, strip({"title"})});
    std::vector<std::string> members;
    if (out(ConsentScope::VisitedUrl)) members.emplace_back("url");
    if (out(ConsentScope::WindowTitle)) members.emplace_back("title");
    if (activity) members.emplace_back("activeSeconds");
    if (!members.empty()) plan.push_back({ItemKind::AppUsage, strip(std::move(members))});
  }
  // An idle cut names the application and page in front during the stretch.
  if (apps || activity) {
    plan.push_back({ItemKind::IdleCut, QueueRewrite::delete_all()});
  } else if (out(ConsentScope::VisitedUrl)) {
    plan.push_back({ItemKind::IdleCut, strip({"url"})});
  }
  if (activity) {
    plan.push_back({ItemKind::ActivityAgg, QueueRewrite::delete_all()});
    plan.push_back({ItemKind::IdlePeriod, QueueRewrite::delete_all()});
  }
  if (out(ConsentScope::Screenshots)) {
    plan.push_back({ItemKind::Screenshot, QueueRewrite::delete_all()});
  } else if (out(ConsentScope::ScreenLabel)) {
    plan.push_back({ItemKind::Screenshot, strip({"label"})});
  }
  if (out(ConsentScope::UsbDevices))
    plan.push_back({ItemKind::UsbDevice, QueueRewrite::delete_all()});
  return plan;
}

core::Task<bool> purge_withdrawn(queue::actor::Queue& queue, std::vector<ConsentScope> withdrawn) {
  Scopes scopes;
  {
    std::lock_guard lock(noting);
    scopes = read_noted();
    const size_t before = scopes.size();
    scopes.insert(withdrawn.begin(), withdrawn.end());
    if (scopes.size() != before) write_noted(scopes);
  }

  bool purged = true;
  std::vector<PurgeStep> plan = withdrawal_plan({scopes.begin(), scopes.end()});
  for (PurgeStep& step : plan) {
    const auto rewritten = co_await queue.rewrite_kind(step.kind, std::move(step.rewrite));
    if (!rewritten) {
      core::log("withdrawal purge step failed: {}", text(rewritten.error()));
      purged = false;
    }
  }
  if (!purged) co_return false;
  {
    std::lock_guard lock(noting);
    Scopes left = read_noted();
    for (const ConsentScope scope : scopes) left.erase(scope);
    write_noted(left);
  }
  co_return true;
}

core::Task<bool> finish_pending_purge(queue::actor::Queue& queue) {
  if (purge::pending().empty()) co_return true;
  std::vector<ConsentScope> nothing_new;
  co_return co_await purge_withdrawn(queue, std::move(nothing_new));
}

namespace purge {

void set_dir(std::filesystem::path dir) {
  std::lock_guard lock(noting);
  pending_dir = std::move(dir);
}

std::vector<ConsentScope> pending() {
  std::lock_guard lock(noting);
  const Scopes scopes = read_noted();
  return {scopes.begin(), scopes.end()};
}

std::optional<std::vector<ConsentScope>> read_pending(std::string_view text) {
  const auto names = json::read<std::vector<std::string>>(text);
  if (!names) return std::nullopt;
  std::vector<ConsentScope> scopes;
  for (const std::string& name : *names) {
    if (const auto scope = consent::scope_from_wire(name)) scopes.push_back(*scope);
  }
  return scopes;
}

}  // namespace purge
}  // namespace vemlar::upload
