#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/task.h"
#include "live/state.h"
#include "runtime/application.h"

// One accepted live session, from its first heartbeat to its end report and statistics.
namespace vemlar::live {

enum class EndReason {
  ClockOut,
  Break,
  SignOut,
  Permission,
  Banner,
  CaptureFailed,
  RelaySilent,
  TimeLimit,
  PersonStopped,
  InputRefused,
  RecordingFailed,
  Relay,  // The relay ended it; nothing more is reported to it but the statistics.
};

[[nodiscard]] std::string_view word(EndReason reason);

struct Stats {
  std::optional<uint64_t> key_ms;
  std::optional<uint64_t> answer_ms;
  std::optional<uint64_t> video_ms;
  int64_t start_steady_ms = 0;
  std::string step;
  std::string path;
  std::string fallback;  // "ended" or "pictures" once a view has left its video.
  uint64_t displays = 0;
  uint64_t jpeg_frames = 0;  // Pictures that the relay answered with go.
  uint64_t sent = 0;
  uint64_t dropped = 0;
  uint64_t bitrate_min = 0;
  uint64_t bitrate_max = 0;
  uint64_t bitrate_last = 0;
  uint64_t untyped_chars = 0;  // Control: characters the keyboard layout here could not type.

  // One object with its keys in byte order; the three timings only when they were reached, and
  // the untyped characters only when there were any.
  [[nodiscard]] json::Value json(bool control, std::string_view end, int64_t now_steady_ms) const;
};

// What one tick's stop tests look at.
struct TickFacts {
  bool control = false;
  bool has_input = false;
  bool viewer_left = false;     // The remote input ended with the viewer's goodbye.
  bool input_refused = false;   // The remote input ended on a message that did not open.
  bool signed_out = false;
  bool stop_pressed = false;
  Facts facts;
  int64_t since_start_ms = 0;
  int64_t since_go_ms = 0;
  std::optional<int64_t> banners_missing_ms;  // For how long they have not all shown.
  uint32_t empty_captures = 0;
};

// The first stop reason that holds, in the order of the rules.
[[nodiscard]] std::optional<EndReason> stop_reason(const TickFacts& facts);

struct RunArgs {
  std::string view_id;
  std::string by;
  bool control = false;
  bool recorded = false;  // Control only.
};

[[nodiscard]] core::Task<> run(runtime::Application& app, Ctx ctx, RunArgs args);

}  // namespace vemlar::live
