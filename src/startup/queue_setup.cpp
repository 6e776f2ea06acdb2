#include "startup/queue_setup.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "diagnostics/diagnostics.h"

namespace vemlar::runtime {
namespace {

namespace fs = std::filesystem;
using queue::keystore::Key;
using queue::store::QueueStore;
using queue::store::StoreError;

constexpr std::string_view kQueueName = "queue.db";
// Holds the time at which a queue was found without its key, until a queue opens again. Once the
// new key is stored, nothing else would tell a start after a crash that the old one was lost.
constexpr std::string_view kKeyLostName = "queue.key-lost";

bool is_there(const fs::path& path) {
  std::error_code unknown;
  return fs::exists(path, unknown);
}

std::optional<Key> obtain_key(const Services& services, const fs::path& dir) {
  const auto stored = queue::keystore::load_key(services.keychain);
  if (!stored) return std::nullopt;
  if (*stored) return **stored;

  if (is_there(dir / kQueueName) &&
      !core::write_file_atomically(dir / kKeyLostName, std::to_string(services.clock.wall_ms()))) {
    return std::nullopt;
  }
  const auto created = queue::keystore::load_or_create_key(services.keychain);
  if (!created) return std::nullopt;
  return *created;
}

// Replaces nothing. The database goes last: SQLite deletes a write-ahead log that it finds without
// one, and the log may hold the newest records.
bool move_database(const fs::path& from, const fs::path& to) {
  for (const char* suffix : {"-wal", "-shm", ""}) {
    const fs::path source = from.native() + suffix;
    const fs::path target = to.native() + suffix;
    std::error_code error;
    if (is_there(source) && !is_there(target)) fs::rename(source, target, error);
    if (error) return false;
  }
  return !is_there(from);
}

void report_set_aside(const Services& services, const fs::path& dir, const std::string& name) {
  core::log("the queue key was lost; the old queue is kept as {}", name);
  diagnostics::report_error(
      dir, services.clock, services.computer,
      "The offline queue's key was lost: its unsent records were set aside",
      fmt::format("The keychain held no key for {}. The file is kept as {}, and recording goes on "
                  "in a new queue.",
                  kQueueName, name));
}

queue::store::StoreResult<QueueStore> open_store(const Services& services, const fs::path& dir,
                                                 const Key& key) {
  const auto open = [&] { return QueueStore::open(dir / kQueueName, key, services.clock); };
  const auto lost_at =
      core::parse_integer<int64_t>(core::read_file(dir / kKeyLostName).value_or(""));
  if (!lost_at) return open();

  const std::string aside = fmt::format("{}.unreadable-{}", kQueueName, *lost_at);
  auto store = open();
  if (!store && store.error().kind == StoreError::Kind::WrongKey &&
      move_database(dir / kQueueName, dir / aside)) {
    store = open();
  }
  if (is_there(dir / aside)) report_set_aside(services, dir, aside);
  if (store) core::discard_file(dir / kKeyLostName);
  return store;
}

}  // namespace

std::string_view text(StartupError error) {
  switch (error) {
    case StartupError::NoDataDir:
      return "app data dir unavailable";
    case StartupError::CreateDataDir:
      return "could not create the agent data dir";
    case StartupError::QueueKey:
      return "queue key unavailable";
    case StartupError::QueueOpen:
      return "queue open failed";
    case StartupError::QueueSpawn:
      return "queue actor failed to start";
  }
  std::unreachable();
}

core::Result<std::shared_ptr<queue::actor::Queue>, StartupError> set_up_queue(
    const Services& services) {
  if (!services.data_dir) return core::fail(StartupError::NoDataDir);
  const fs::path& dir = *services.data_dir;
  if (!core::create_private_directory(dir)) return core::fail(StartupError::CreateDataDir);

  const std::optional<Key> key = obtain_key(services, dir);
  if (!key) return core::fail(StartupError::QueueKey);
  auto store = open_store(services, dir, *key);
  if (!store) return core::fail(StartupError::QueueOpen);
  return queue::actor::Queue::spawn(std::move(*store)).map_error([](const auto&) {
    return StartupError::QueueSpawn;
  });
}

void close_queue(const Application& app) {
  if (const auto queue = app.state<std::shared_ptr<queue::actor::Queue>>()) (*queue)->close();
}

}  // namespace vemlar::runtime
