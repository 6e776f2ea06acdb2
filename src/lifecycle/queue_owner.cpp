#include "lifecycle/queue_owner.h"

#include <filesystem>
#include <memory>

#include "consent/unattended.h"
#include "core/files.h"
#include "queue/actor.h"

namespace vemlar::queue_owner {
namespace {

constexpr const char* kFile = "queue-owner";

bool note(const std::filesystem::path& dir, const core::Uuid& tenant_id) {
  return core::write_file_atomically(dir / kFile, tenant_id.to_string()).has_value();
}

}  // namespace

std::optional<core::Uuid> settle(const runtime::Application& app, const core::Uuid& presumed) {
  if (!app.data_dir) return presumed;
  const auto noted = core::Uuid::parse(core::read_file(*app.data_dir / kFile).value_or(""));
  if (noted) return noted;
  if (!note(*app.data_dir, presumed)) return std::nullopt;
  return presumed;
}

core::Task<bool> hand_over(runtime::Application& app, core::Uuid tenant_id) {
  const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>();
  if (!queue || !app.data_dir) co_return true;
  const auto deleted = co_await (*queue)->delete_everything();
  if (!deleted) co_return false;
  co_return co_await app.async.blocking([&] {
    unattended::forget(*app.data_dir);
    return note(*app.data_dir, tenant_id);
  });
}

}  // namespace vemlar::queue_owner
