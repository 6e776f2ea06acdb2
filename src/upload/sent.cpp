#include "upload/sent.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vemlar::upload::sent {
namespace {

constexpr size_t kCapacity = 1024;

std::mutex confirmed_mutex;
std::deque<core::Uuid> CONFIRMED;  // Oldest first.

}  // namespace

void note_confirmed(std::span<const core::Uuid> ids) {
  if (ids.empty()) return;
  {
    std::lock_guard lock(confirmed_mutex);
    CONFIRMED.insert(CONFIRMED.end(), ids.begin(), ids.end());
    while (CONFIRMED.size() > kCapacity) CONFIRMED.pop_front();
  }
  CHANGED.notify_waiters();
}

bool all_confirmed(std::span<const core::Uuid> ids) {
  std::lock_guard lock(confirmed_mutex);
  return std::all_of(ids.begin(), ids.end(), [](const core::Uuid& id) {
    return std::find(CONFIRMED.begin(), CONFIRMED.end(), id) != CONFIRMED.end();
  });
}

}  // namespace vemlar::upload::sent
