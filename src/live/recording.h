#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/notification.h"
#include "live/state.h"
#include "runtime/application.h"
#include "stream/record.h"

namespace vemlar::live {

// Uploads a recorded session's chunks one at a time in their order, with up to three tries each.
// A chunk that cannot go raises `failed`, after which the chunks that still come are taken and
// dropped. The notification is latched once the channel is drained (or the client cannot be made).
[[nodiscard]] core::Notification spawn_uploader(runtime::Application& app, const Ctx& ctx,
                                                std::string view_id,
                                                stream::record::ChunkReceiver chunks,
                                                std::shared_ptr<std::atomic<bool>> failed);

}  // namespace vemlar::live
