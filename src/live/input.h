#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "live/state.h"
#include "live/video.h"
#include "pipeline/scene.h"
#include "remote/control.h"
#include "remote/files.h"
#include "runtime/application.h"
#include "upload/credential.h"

// The remote-control side of a control session: the viewer's pointer, keys, typing, clipboard and
// files, each file recorded with the organisation before a byte moves.
namespace vemlar::live {

// Received files go into this folder inside the person's Downloads folder.
inline constexpr const char* kTransfersFolder = "Vemlar transfers";

// One area per screen, in screen order; nothing when any screen has no bounds, since the viewer's
// pointer could then land somewhere nobody can see.
[[nodiscard]] std::optional<std::vector<remote::control::Area>> areas_of(
    const std::vector<pipeline::DisplayShape>& shapes);

using TransferRecorder = std::function<void(remote::files::Direction, const std::string& name,
                                            uint64_t size, remote::files::RecordSlot::Sender)>;

// Posts one transfer record per call with a fresh server client on the application's runtime
// and returns at once; the answer comes through the sender, true only when the server stored the
// record. `limit` caps each call's time on the network below the request's own time-out.
[[nodiscard]] TransferRecorder transfer_recorder(runtime::Application& app, std::string api_base,
                                                 upload::DeviceCredential credential,
                                                 std::string view_id,
                                                 std::optional<core::Millis> limit = std::nullopt);

// Starts the control thread over `channel`, with what the desktop offers
// (`app.state<platform::RemoteDesk>()`). Nothing, and the channel and its keys dropped, when a
// screen has no bounds.
[[nodiscard]] std::unique_ptr<RemoteInput> start_input(
    runtime::Application& app, const Ctx& ctx, std::string view_id, ControlChannel channel,
    const std::vector<pipeline::DisplayShape>& shapes);

}  // namespace vemlar::live
