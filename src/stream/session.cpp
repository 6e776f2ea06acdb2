#include "stream/session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "stream/mask.h"

namespace vemlar::stream::session {

core::Result<VideoSize, std::string> video_size(double width, double height) {
  if (!(width >= 1) || !(height >= 1)) return VideoSize{1280, 720};
  const double scale = std::min({1280.0 / width, 720.0 / height, 1.0});
  auto side = [](double value) -> std::optional<uint32_t> {
    const double t = std::trunc(value);
    if (!(t >= 0)) return 0u;
    if (t > 2'147'483'647.0) return std::nullopt;
    const auto whole = static_cast<uint32_t>(t) / 16 * 16;
    return std::max<uint32_t>(whole, 16);
  };
  const auto w = side(width * scale);
  const auto h = side(height * scale);
  if (!w || !h) return core::fail(std::string("size"));
  return VideoSize{*w, *h};
}

uint32_t starting_bitrate(size_t displays) {
  return std::max<uint32_t>(static_cast<uint32_t>(1'500'000 / std::max<size_t>(displays, 1)),
                            300'000);
}

uint32_t screen_bitrate(uint64_t estimate, size_t screens) {
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(estimate / std::max<size_t>(screens, 1), 300'000, 4'000'000));
}

struct VideoSession::State {
  std::mutex mutex;
  std::unique_ptr<encode::Encoder> encoder;
  capture::FramePlan plan{capture::FramePlan::Whole{"starting"}};
  int64_t last_encode_ms = 0;
  size_t index = 0;
  platform::FramePtr last;
  platform::FramePtr pending;
  bool active = false;
  bool key_wanted = true;
};

namespace {

using State = VideoSession::State;

bool whole(const capture::FramePlan& plan) {
  return std::holds_alternative<capture::FramePlan::Whole>(plan.form);
}

// Masks the frame in place by the plan, encodes it and publishes what comes out. A frame that
// must be masked and whose pixels cannot be reached is skipped, never sent as it is.
void process(State& state, shared::Shared& shared, platform::StreamFrame& frame) {
  const size_t needed =
      frame.height == 0 ? 0 : frame.bytes_per_row * (frame.height - 1) + size_t{frame.width} * 4;
  const bool readable = frame.width > 0 && frame.height > 0 &&
                        frame.bytes_per_row >= size_t{frame.width} * 4 &&
                        frame.pixels.size() >= needed;
  const mask::FrameView view{frame.pixels.data(), frame.pixels.size(), frame.width, frame.height,
                             frame.bytes_per_row};
  if (!std::holds_alternative<capture::FramePlan::Clear>(state.plan.form)) {
    if (!readable) return;
    const auto* masked = std::get_if<capture::FramePlan::Masked>(&state.plan.form);
    if (masked != nullptr && masked->width == frame.width && masked->height == frame.height) {
      mask::obscure(view, mask::Mask{masked->mask, masked->width, masked->height});
    } else {
      mask::obscure(view, std::nullopt);
    }
  }
  auto encoded = state.encoder->encode(view, state.key_wanted);
  if (!encoded) return;
  for (const auto& out : *encoded) {
    if (out.key_frame) state.key_wanted = false;
    shared.publish(state.index, out.key_frame, out.bytes, frame.grabbed_at_ns);
  }
}

}  // namespace

core::Result<std::unique_ptr<VideoSession>, std::string> VideoSession::start(
    const std::vector<uint32_t>& displays, std::unique_ptr<rtc::Publisher> publisher,
    e2ee::Sealer sealer, std::optional<record::Recorder> recorder, Devices devices) {
  if (displays.empty()) return core::fail(std::string("no display"));
  auto shared = std::make_shared<shared::Shared>(std::move(publisher), std::move(sealer),
                                                 std::move(recorder));
  std::unique_ptr<VideoSession> session(new VideoSession(shared, devices.clock));
  const std::vector<platform::Rect> listed = devices.streams.displays();
  const uint32_t bitrate = starting_bitrate(displays.size());
  const core::Clock& clock = devices.clock;

  for (size_t index = 0; index < displays.size(); ++index) {
    const uint32_t id = displays[index];
    const platform::Rect bounds = id < listed.size() ? listed[id] : platform::Rect{};
    auto size = video_size(bounds.size.width, bounds.size.height);
    if (!size) return core::fail(size.error());
    auto encoder = devices.encoders(size->width, size->height, kFps, bitrate);
    if (!encoder)
      return core::fail(
          fmt::format("encoder: {} {}", encoder.error().stage, encoder.error().status));

    auto state = std::make_shared<State>();
    state->encoder = std::move(*encoder);
    state->index = index;
    state->last_encode_ms = clock.steady_ms();

    // The callback holds the state and the shared part, never the session.
    auto callback = [state, shared, &clock](platform::FramePtr frame) {
      if (!frame) return;
      std::lock_guard lock(state->mutex);
      if (!state->active) return;
      const int64_t now = clock.steady_ms();
      if (state->key_wanted || !whole(state->plan) ||
          now - state->last_encode_ms >= kWholeFrameIntervalMs) {
        state->pending.reset();
        process(*state, *shared, *frame);
        state->last = std::move(frame);
        state->last_encode_ms = now;
      } else {
        state->pending = std::move(frame);
      }
    };
    auto stream = devices.streams.start(id, size->width, size->height, kFps, std::move(callback));
    if (!stream) return core::fail(stream.error());
    const platform::Rect stream_bounds = (*stream)->bounds();
    session->screens_.push_back(Screen{std::move(*stream), std::move(state), stream_bounds, *size});
  }
  return session;
}

VideoSession::~VideoSession() {
  // Each capture stops (its thread joined) before the state it calls into goes.
  for (Screen& screen : screens_) screen.stream.reset();
}

bool VideoSession::tick(std::vector<capture::FramePlan> plans, bool active) {
  const size_t n = screens_.size();
  std::vector<bool> asked(n, false);
  bool connected = false;
  bool result = true;
  std::optional<uint32_t> bitrate;
  for (const rtc::PubEvent& event : shared_->publisher().drain_events()) {
    if (std::holds_alternative<rtc::event::Connected>(event)) {
      connected = true;
    } else if (const auto* key = std::get_if<rtc::event::Keyframe>(&event)) {
      if (key->screen < n) asked[key->screen] = true;
    } else if (const auto* estimate = std::get_if<rtc::event::Bitrate>(&event)) {
      shared_->note_bitrate(estimate->bits_per_second);
      bitrate = screen_bitrate(estimate->bits_per_second, n);
    } else if (std::holds_alternative<rtc::event::Stopped>(event)) {
      result = false;
    }
  }
  // The stop event may have found its queue full; the thread's end is never lost this way.
  if (shared_->publisher().thread_gone()) result = false;

  const int64_t now = clock_.steady_ms();
  for (size_t i = 0; i < n; ++i) {
    State& state = *screens_[i].state;
    std::lock_guard lock(state.mutex);
    state.plan = i < plans.size() ? std::move(plans[i])
                                  : capture::FramePlan{capture::FramePlan::Whole{"no plan"}};
    state.active = active;
    if (asked[i] || connected || shared_->wants_keyframe(i)) state.key_wanted = true;
    if (bitrate) state.encoder->set_bitrate(*bitrate);

    platform::FramePtr pending = std::move(state.pending);
    state.pending.reset();
    if (!active) continue;
    if (pending) {
      if (!state.key_wanted && whole(state.plan) &&
          now - state.last_encode_ms < kWholeFrameIntervalMs) {
        state.pending = std::move(pending);
      } else {
        process(state, *shared_, *pending);
        state.last = std::move(pending);
        state.last_encode_ms = now;
      }
    } else if (state.last && (connected || now - state.last_encode_ms >= kStillResendMs)) {
      state.key_wanted = true;
      process(state, *shared_, *state.last);
      state.last_encode_ms = now;
    }
  }
  return result;
}

std::vector<pipeline::DisplayShape> VideoSession::shapes() const {
  std::vector<pipeline::DisplayShape> out;
  for (const Screen& screen : screens_) {
    screen::Rect bounds{screen.bounds.position.x, screen.bounds.position.y,
                        screen.bounds.size.width, screen.bounds.size.height};
    out.push_back(pipeline::DisplayShape{bounds, screen.size.width, screen.size.height});
  }
  return out;
}

}  // namespace vemlar::stream::session
