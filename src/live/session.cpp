#include "live/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "live/input.h"
#include "live/pictures.h"
#include "live/recording.h"
#include "live/video.h"
#include "live/windows.h"
#include "model/live.h"
#include "pipeline/moment.h"
#include "pipeline/scene.h"
#include "pipeline/sensors.h"
#include "upload/client.h"
#include "upload/live.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;
using upload::UploadError;

constexpr int64_t kViewLimitS = 900;
constexpr int64_t kControlLimitS = 3'600;
constexpr int64_t kSilentAfterS = 9;        // More than this many whole seconds without go.
constexpr int64_t kBannersMissingS = 2;     // More than this many whole seconds.
constexpr uint32_t kMaxEmptyCaptures = 4;
constexpr int64_t kKeylessBeatMs = 500;
constexpr int64_t kBeatAfterMs = 3'000;
constexpr int64_t kOthersEveryMs = 2'000;
constexpr int64_t kPictureTickMs = 333;
constexpr int64_t kLeastPictureSleepMs = 50;
constexpr int64_t kVideoTickMs = 200;
constexpr core::Millis kUploaderGrace = 30s;
constexpr size_t kChunkRoom = 3;

bool blurs_anything(const std::optional<blur::BlurList>& list) {
  return list && (list->everything || !list->groups.empty());
}

// The common handling of a heartbeat's result: the go answer, or nothing when it is to be ignored.
// `ended` is set when the relay has ended the session.
struct Beat {
  std::optional<upload::LiveAnswer> go;
  bool ended = false;
};

Beat judge(const upload::Result<upload::LiveAnswer>& result) {
  if (!result) return {.ended = result.error().kind == UploadError::Kind::CredentialRejected};
  if (!result->go) return {.ended = true};
  return {.go = *result};
}

// Everything one session keeps between its ticks.
struct Loop {
  runtime::Application& app;
  const Ctx& ctx;
  const RunArgs& args;
  upload::DeviceClient& client;
  Stats& stats;

  int64_t started_ms = 0;
  int64_t last_go_ms = 0;
  std::optional<int64_t> banners_missing_since_ms;
  std::optional<Video> video;
  std::shared_ptr<std::atomic<bool>> recording_failed = std::make_shared<std::atomic<bool>>(false);
  std::optional<core::Notification> uploader;

  std::optional<JpegSeal> seal;
  Changes changes;
  std::optional<SenderEnds> sender;
  std::optional<uint8_t> watched;
  int64_t last_other_ms = 0;
  uint32_t empty_captures = 0;
  bool relay_ended = false;

  pipeline::LiveScenes scenes;
  pipeline::Sensors sensors;

  [[nodiscard]] int64_t now() const { return app.clock.steady_ms(); }

  core::Task<Beat> heartbeat() {
    const upload::Result<upload::LiveAnswer> result =
        co_await client.live_send(args.view_id, std::nullopt, std::nullopt);
    Beat beat = judge(result);
    if (beat.go) last_go_ms = now();
    co_return beat;
  }

  void take_key(const upload::LiveAnswer& go) {
    if (!seal && go.viewer_key) seal = JpegSeal::make(*go.viewer_key);
  }

  core::Task<> rest(int64_t tick_start_ms, int64_t period_ms, int64_t least_ms) {
    const int64_t left = std::max(period_ms - (now() - tick_start_ms), least_ms);
    if (left > 0) co_await core::sleep(app.clock, core::Millis(left));
  }

  [[nodiscard]] TickFacts tick_facts() {
    TickFacts facts{.control = args.control,
                    .signed_out = signed_out(ctx.live),
                    .stop_pressed = args.control && STOP.load(),
                    .facts = facts_now(ctx, app.clock),
                    .since_start_ms = now() - started_ms,
                    .since_go_ms = now() - last_go_ms,
                    .empty_captures = empty_captures};
    if (banner::all_shown(app.shell)) {
      banners_missing_since_ms.reset();
    } else if (!banners_missing_since_ms) {
      banners_missing_since_ms = now();
    }
    if (banners_missing_since_ms) facts.banners_missing_ms = now() - *banners_missing_since_ms;
    if (video && video->input) {
      facts.has_input = true;
      const std::optional<RemoteInput::Ended> ended = video->input->ended();
      facts.viewer_left = ended == RemoteInput::Ended::ViewerLeft;
      facts.input_refused = ended == RemoteInput::Ended::Refused;
    }
    return facts;
  }

  // The pictures path. Gives a reason when the session ends in it.
  core::Task<std::optional<EndReason>> pictures_tick(const consent::ConsentGate& gate,
                                                     int64_t tick_start_ms) {
    if (!seal) {
      if (now() - last_go_ms >= kKeylessBeatMs) {
        const Beat beat = co_await heartbeat();
        if (beat.ended) co_return EndReason::Relay;
        if (beat.go) take_key(*beat.go);
      }
      co_await rest(tick_start_ms, kPictureTickMs, kLeastPictureSleepMs);
      co_return std::nullopt;
    }

    std::vector<capture::CapturedFrame> frames;
    if (ctx.camera.capture) {
      pipeline::CapturedFrames moment =
          co_await pipeline::live_moment(app.async, gate.blur, scenes, sensors, ctx.camera.capture);
      if (moment) frames = std::move(*moment);
    }
    empty_captures = frames.empty() ? empty_captures + 1 : 0;

    while (std::optional<Sent> report = sender->reports.try_receive()) {
      const Beat beat = judge(report->result);
      if (beat.ended) {
        relay_ended = true;
      } else if (beat.go) {
        last_go_ms = now();
        ++stats.jpeg_frames;
        if (report->watching) watched = report->watching;
      } else {
        changes.forget(report->display);
      }
    }

    std::vector<Candidate> candidates;
    if (banner::all_shown(app.shell)) candidates = changes.to_send(frames);
    const bool others_allowed = (now() - last_other_ms) / 1000 >= kOthersEveryMs / 1000;
    for (const Candidate& candidate : for_the_viewer(std::move(candidates), watched, others_allowed)) {
      if (relay_ended || !sender->outgoing.has_room()) break;
      auto sealed = seal->seal(candidate.display, candidate.jpeg);
      if (!sealed) continue;
      if (!sender->outgoing.try_send({seal->key_text(), candidate.display, std::move(*sealed)})) {
        break;
      }
      changes.record(candidate.display, candidate.jpeg);
      if (!watched || candidate.display != *watched) last_other_ms = now();
    }
    frames.clear();

    if (relay_ended) co_return EndReason::Relay;
    if ((now() - last_go_ms) / 1000 >= kBeatAfterMs / 1000) {
      const Beat beat = co_await heartbeat();
      if (beat.ended) co_return EndReason::Relay;
      if (beat.go && client.watching()) watched = client.watching();
    }
    co_await rest(tick_start_ms, kPictureTickMs, kLeastPictureSleepMs);
    co_return std::nullopt;
  }

  core::Task<std::optional<EndReason>> video_tick(const consent::ConsentGate& gate,
                                                  int64_t tick_start_ms) {
    stream::session::VideoSession& session = *video->session;
    if (session.shared()->recording_failed() || recording_failed->load()) {
      co_return EndReason::RecordingFailed;
    }
    const std::vector<pipeline::DisplayShape> shapes = session.shapes();
    std::vector<capture::FramePlan> plans(shapes.size());
    if (blurs_anything(gate.blur)) {
      co_await pipeline::refresh_scenes(app.async, scenes, sensors);
      plans = pipeline::video_plans(*gate.blur, scenes.older, scenes.newer, shapes);
    }
    const bool going = session.tick(std::move(plans), banner::all_shown(app.shell));
    const stream::shared::Counts counts = session.shared()->counts();
    stats.sent = counts.sent;
    stats.dropped = counts.dropped;
    stats.bitrate_min = counts.bitrate_min;
    stats.bitrate_max = counts.bitrate_max;
    stats.bitrate_last = counts.bitrate_last;
    if (!going) {
      if (args.control) co_return EndReason::CaptureFailed;
      stats.fallback = "ended";
      video.reset();
    }
    if ((now() - last_go_ms) / 1000 >= kBeatAfterMs / 1000) {
      const Beat beat = co_await heartbeat();
      if (beat.ended) co_return EndReason::Relay;
      if (beat.go) {
        take_key(*beat.go);
        if (beat.go->pictures && !args.control && video) {
          stats.fallback = "pictures";
          video.reset();
        }
      }
    }
    co_await rest(tick_start_ms, kVideoTickMs, 0);
    co_return std::nullopt;
  }
};

core::Task<> post_stats(upload::DeviceClient client, std::string view_id, json::Value stats) {
  std::ignore = co_await client.live_stats(std::move(view_id), std::move(stats));
}

}  // namespace

std::string_view word(EndReason reason) {
  switch (reason) {
    case EndReason::ClockOut: return "clock_out";
    case EndReason::Break: return "break";
    case EndReason::SignOut: return "sign_out";
    case EndReason::Permission: return "permission";
    case EndReason::Banner: return "banner";
    case EndReason::CaptureFailed: return "capture_failed";
    case EndReason::RelaySilent: return "relay_silent";
    case EndReason::TimeLimit: return "time_limit";
    case EndReason::PersonStopped: return "person_stopped";
    case EndReason::InputRefused: return "input_refused";
    case EndReason::RecordingFailed: return "recording_failed";
    case EndReason::Relay: return "relay";
  }
  return "relay";
}

json::Value Stats::json(bool control, std::string_view end, int64_t now_steady_ms) const {
  json::Value record = {
      {"bitrate_last", bitrate_last},
      {"bitrate_max", bitrate_max},
      {"bitrate_min", bitrate_min},
      {"displays", displays},
      {"dropped", dropped},
      {"end", end},
      {"fallback", fallback},
      {"jpeg_frames", jpeg_frames},
      {"kind", control ? "control" : "view"},
      {"path", path},
      {"secs", static_cast<uint64_t>(std::max<int64_t>(now_steady_ms - start_steady_ms, 0) / 1000)},
      {"sent", sent},
      {"step", step},
  };
  if (answer_ms) record["answer_ms"] = *answer_ms;
  if (key_ms) record["key_ms"] = *key_ms;
  if (video_ms) record["video_ms"] = *video_ms;
  if (untyped_chars > 0) record["untyped_chars"] = untyped_chars;
  return record;
}

std::optional<EndReason> stop_reason(const TickFacts& facts) {
  const int64_t limit_s = facts.control ? kControlLimitS : kViewLimitS;
  const bool view = !facts.control;
  if (facts.has_input && facts.viewer_left) return EndReason::Relay;
  if (facts.signed_out) return EndReason::SignOut;
  if (facts.control && facts.stop_pressed) return EndReason::PersonStopped;
  if (facts.control && facts.input_refused) return EndReason::InputRefused;
  if (view && facts.facts.on_break) return EndReason::Break;
  if (view && !facts.facts.clocked_in) return EndReason::ClockOut;
  if (view && !facts.facts.screenshots) return EndReason::Permission;
  if (facts.since_start_ms / 1000 >= limit_s) return EndReason::TimeLimit;
  if (facts.since_go_ms / 1000 > kSilentAfterS) return EndReason::RelaySilent;
  if (facts.banners_missing_ms && *facts.banners_missing_ms / 1000 > kBannersMissingS) {
    return EndReason::Banner;
  }
  if (facts.empty_captures > kMaxEmptyCaptures) return EndReason::CaptureFailed;
  return std::nullopt;
}

core::Task<> run(runtime::Application& app, Ctx ctx, RunArgs args) {
  auto made = upload::DeviceClient::create(app.async, ctx.api_base, ctx.credential);
  if (!made) co_return;
  upload::DeviceClient client = std::move(*made);
  Stats stats{.start_steady_ms = app.clock.steady_ms()};
  Loop loop{.app = app, .ctx = ctx, .args = args, .client = client, .stats = stats};
  loop.sensors = pipeline::sensors_of(app.sensing, app.clock);

  const upload::Result<upload::LiveAnswer> first =
      co_await client.live_send(args.view_id, std::nullopt, std::nullopt);
  if (!first || !first->go) co_return;
  loop.take_key(*first);
  loop.started_ms = loop.now();
  banner::show(app.shell, args.by, std::max<int64_t>(app.clock.wall_ms(), 0), args.control,
               args.recorded);

  std::optional<stream::record::ChunkReceiver> chunks;
  VideoRequest video_request{
      .view_id = args.view_id, .control = args.control, .streams = ctx.camera.streams};
  if (args.recorded) {
    auto [sender, receiver] = stream::record::chunk_channel(kChunkRoom);
    video_request.chunks.emplace(std::move(sender));
    chunks.emplace(std::move(receiver));
  }
  loop.video = co_await start_video(app, client, std::move(video_request), stats);
  if (loop.video && loop.video->channel) {
    loop.video->input = start_input(app, ctx, args.view_id, std::move(*loop.video->channel),
                                    loop.video->session->shapes());
    loop.video->channel.reset();
  }
  if (args.control && (!loop.video || !loop.video->input)) {
    loop.video.reset();
    banner::close(app.shell);
    std::string failed(word(EndReason::CaptureFailed));
    std::ignore = co_await client.live_end(args.view_id, std::move(failed));
    co_return;
  }
  if (chunks && loop.video) {
    loop.uploader = spawn_uploader(app, ctx, args.view_id, std::move(*chunks), loop.recording_failed);
  }
  chunks.reset();

  loop.last_go_ms = loop.now();
  loop.sender = spawn_sender(app, ctx, args.view_id);
  if (!loop.sender) {
    banner::close(app.shell);
    co_return;
  }
  loop.watched = client.watching();
  loop.last_other_ms = loop.now();

  EndReason reason = EndReason::Relay;
  while (true) {
    const int64_t tick_start_ms = loop.now();
    if (const std::optional<EndReason> stop = stop_reason(loop.tick_facts())) {
      reason = *stop;
      break;
    }
    const consent::ConsentGate gate = pipeline::read_gate(ctx.gate);
    std::optional<EndReason> ended;
    if (loop.video) {
      ended = co_await loop.video_tick(gate, tick_start_ms);
    } else {
      ended = co_await loop.pictures_tick(gate, tick_start_ms);
    }
    if (ended) {
      reason = *ended;
      break;
    }
  }

  if (loop.video) {
    if (loop.video->input) {
      loop.video->input->stop();
      stats.untyped_chars = loop.video->input->untyped();
    }
    loop.video->input.reset();
    std::ignore = loop.video->session->shared()->finish_recording();
  }
  if (loop.uploader) {
    core::Waiter waiter(*loop.uploader);
    std::ignore = co_await waiter.wait_for(app.clock, kUploaderGrace);
  }
  banner::close(app.shell);
  // After a sign-out the credential is no longer ours to use, and the server has let the
  // computer go already.
  if (reason != EndReason::SignOut) {
    if (reason != EndReason::Relay) {
      std::string ending(word(reason));
      std::ignore = co_await client.live_end(args.view_id, std::move(ending));
    }
    json::Value record = stats.json(args.control, word(reason), loop.now());
    app.async.spawn(post_stats(std::move(client), args.view_id, std::move(record)));
  }
  loop.sender.reset();
  loop.video.reset();
}

}  // namespace vemlar::live
