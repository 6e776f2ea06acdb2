#include "model/session.h"

#include <string>

#include "core/files.h"
#include "core/log.h"
#include "core/saturating.h"
#include "core/text.h"

namespace vemlar::session {

SharedSession shared_session() { return {}; }

SessionState read_session(const SharedSession& session) { return session.get(); }

SessionState clock_out_if(const SharedSession& session, int64_t since_ms) {
  return session.update([since_ms](SessionState& state) {
    if (state.clocked_in && state.since_ms == since_ms) state = {};
    return state;
  });
}

bool is_working_time(const SessionState& state, int64_t now_ms) {
  constexpr int64_t kLongestSessionMs = 12 * 60 * 60 * 1000;
  return state.clocked_in && !state.paused_since_ms && state.since_ms &&
         core::saturating_sub(now_ms, *state.since_ms) < kLongestSessionMs;
}

namespace persist {
namespace {

constexpr std::string_view kFileName = "session.json";

std::string number_or_null(std::optional<int64_t> time) {
  return time ? std::to_string(*time) : "null";
}

}  // namespace

void save(const std::filesystem::path& dir, const SessionState& state) {
  const std::string text =
      fmt::format(R"({{"clocked_in":{},"since_ms":{},"paused_since_ms":{}}})", state.clocked_in,
                  number_or_null(state.since_ms), number_or_null(state.paused_since_ms));
  if (const auto saved = core::write_file_atomically(dir / kFileName, text); !saved) {
    core::log("could not save the session: {}", saved.error().message());
  }
}

// Picks the values out instead of reading JSON, so that damage to the break time alone does not
// cost the person their clock-in.
SessionState load(const std::filesystem::path& dir) {
  const auto text = core::read_file(dir / kFileName);
  if (!text || !core::is_valid_utf8(*text) || !text->contains(R"("clocked_in":true)")) return {};
  const std::optional<int64_t> since_ms = field(*text, "since_ms");
  if (!since_ms) return {};
  return {
      .since_ms = since_ms, .paused_since_ms = field(*text, "paused_since_ms"), .clocked_in = true};
}

std::optional<int64_t> field(std::string_view text, std::string_view key) {
  const std::string label = fmt::format("\"{}\":", key);
  const size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + label.size());
  const size_t end = text.find_first_of(",}");
  if (end == std::string_view::npos) return std::nullopt;
  return core::parse_integer<int64_t>(core::trim(text.substr(0, end)));
}

}  // namespace persist
}  // namespace vemlar::session
