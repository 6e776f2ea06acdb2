#pragma once

#include <span>

#include "core/notification.h"
#include "core/uuid.h"

// The ids of the newest 1,024 events that the server has accepted.
namespace vemlar::upload::sent {

// Wakes only those waiting when ids are added: listen first, then ask all_confirmed.
inline const core::Notification CHANGED;

void note_confirmed(std::span<const core::Uuid> ids);
[[nodiscard]] bool all_confirmed(std::span<const core::Uuid> ids);

}  // namespace vemlar::upload::sent
