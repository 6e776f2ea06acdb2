#include "queue/queue.h"

#include <cstddef>

namespace vemlar::queue {
namespace {

// Stored in queues that outlive an update, so never to be changed.
constexpr std::array<std::string_view, kItemKinds.size()> kKindTexts = {
    "screenshot",        "activity_agg",   "active_window",   "session_clock_in",
    "session_clock_out", "session_paused", "session_resumed", "app_usage",
    "policy_blocked",    "usb_device",     "idle_period",     "idle_cut",
};

}  // namespace

std::string_view text(ItemKind kind) { return kKindTexts[static_cast<size_t>(kind)]; }

std::optional<ItemKind> parse_kind(std::string_view kind_text) {
  for (const ItemKind kind : kItemKinds) {
    if (text(kind) == kind_text) return kind;
  }
  return std::nullopt;
}

}  // namespace vemlar::queue
