#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/shared.h"
#include "core/task.h"
#include "model/consent.h"
#include "model/session.h"
#include "pipeline/pipeline.h"
#include "runtime/application.h"
#include "upload/answers.h"
#include "upload/credential.h"

// The one live session of the process: whether it may start, its state, and how it is told to end.
namespace vemlar::live {

// Present from the moment a command is accepted until its session has tidied up.
struct State {
  std::optional<std::string> view_id;
  bool signing_out = false;  // The current session must end: the device is being signed out.
};

using SharedLive = core::Shared<State>;

// What a session needs; each task of a session takes its own copy.
struct Ctx {
  std::string api_base;
  upload::DeviceCredential credential;
  pipeline::SharedGate gate;
  session::SharedSession session;
  SharedLive live;
  // The screens, as live pictures take them (at most 1280 pixels across), and whether they may be
  // recorded at all.
  pipeline::Camera camera;
};

[[nodiscard]] bool busy(const SharedLive& live);
void clear(const SharedLive& live);
[[nodiscard]] bool signed_out(const SharedLive& live);
// Only a current session is told; a later one is not ended by an old sign-out.
void stop_for_sign_out(const SharedLive& live);

// What the start checks and every tick of a view look at.
struct Facts {
  bool clocked_in = false;  // Not on a break, and for less than 12 hours.
  bool on_break = false;
  bool screenshots = false;  // Consented.
  bool operator==(const Facts&) const = default;
};

[[nodiscard]] Facts facts_now(const Ctx& ctx, const core::Clock& clock);

// What the start decides on, gathered before any rule is applied.
struct StartFacts {
  uint64_t age_secs = 0;
  bool busy = false;
  bool control = false;
  Facts facts;
  bool permitted = false;  // Screen recording.
};

inline constexpr std::string_view kStarted = "started";

// "started", or the refusal's word.
[[nodiscard]] std::string_view start_word(const StartFacts& facts);

// Decides on a "view_start" or "control_start" from the command poll and answers with one word.
// A refusal but "busy" is also reported to the relay; an accepted command starts the session task.
[[nodiscard]] core::Task<std::string_view> start(runtime::Application& app, Ctx ctx,
                                                 lock::Command command);

// The notice after unattended control.
[[nodiscard]] std::string told_after_text(std::string_view by, uint64_t seconds);
void told_after(runtime::Application& app, std::string_view by, uint64_t seconds);

}  // namespace vemlar::live
