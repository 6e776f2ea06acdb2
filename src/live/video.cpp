#include "live/video.h"

#include <atomic>
#include <thread>
#include <utility>

#include "core/notification.h"
#include "live/pictures.h"
#include "stream/e2ee_labels.h"
#include "stream/rtc/relay.h"
#include "stream/rtc/rtc.h"
#include "stream/rtc/udp.h"

namespace vemlar::live {
namespace {

namespace labels = stream::e2ee::labels;
using stream::e2ee::ByteView;

// The probe's outcome, shared with the task that runs it: the setup may give up before it is done.
struct ProbeState {
  std::atomic<int> result{-1};  // -1 running, 0 false, 1 true
  core::Notification done;
};

core::Task<> run_probe(runtime::Application& app, std::function<bool()> probe,
                       std::shared_ptr<ProbeState> state) {
  const bool reached = co_await app.async.blocking([&] { return probe(); });
  state->result = reached ? 1 : 0;
  state->done.latch();
}

uint64_t since(const runtime::Application& app, const Stats& stats) {
  return static_cast<uint64_t>(std::max<int64_t>(app.clock.steady_ms() - stats.start_steady_ms, 0));
}

// The first ICE server that carries both a user name and a credential.
std::optional<std::pair<std::string, std::string>> relay_credentials(
    const std::vector<upload::IceServer>& servers) {
  for (const upload::IceServer& server : servers) {
    if (server.username && server.credential) {
      return std::pair{*server.username, *server.credential};
    }
  }
  return std::nullopt;
}

ByteView bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Built {
  std::optional<stream::rtc::Offer> offer;
  std::vector<uint32_t> displays;
};

}  // namespace

std::unique_ptr<stream::rtc::Publisher> connected(std::unique_ptr<stream::rtc::Publisher> publisher,
                                                  std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (true) {
    for (const stream::rtc::PubEvent& event : publisher->drain_events()) {
      if (std::holds_alternative<stream::rtc::event::Connected>(event)) return publisher;
    }
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(kEventsEvery);
  }
}

core::Task<std::optional<stream::rtc::Control>> open_channel(runtime::Application& app,
                                                             upload::DeviceClient& client,
                                                             std::string view_id,
                                                             stream::rtc::Publisher& publisher) {
  // Named strings: g++ 12 cannot take a string literal into a coroutine's frame.
  std::string step = "channel";
  auto offered = co_await client.live_rtc_channel_step(view_id, step, std::nullopt);
  if (!offered || !offered->second || !offered->first.offer) co_return std::nullopt;
  const stream::rtc::Control control = publisher.control();
  const std::string viewer_offer = offered->first.offer->sdp;
  auto answer = co_await app.async.blocking(
      [&] { return control.renegotiate(viewer_offer, kRenegotiateWait); });
  if (!answer) co_return std::nullopt;
  step = "channel-answer";
  json::Value body = json::Value::object();
  body["sdp"] = *answer;
  auto id = co_await client.live_rtc_channel_step(view_id, step, std::move(body));
  if (!id || !id->second || !id->first.channel_id) co_return std::nullopt;
  std::string label = "control";
  if (!control.open_channel(*id->first.channel_id, label)) co_return std::nullopt;
  co_return control;
}

core::Task<std::optional<Video>> start_video(runtime::Application& app,
                                             upload::DeviceClient& client, VideoRequest request,
                                             Stats& stats) {
  // Without the screens' video there is nothing to signal for.
  if (!request.streams) co_return std::nullopt;
  // The probe runs while the viewer's key is awaited, so the path costs no time.
  auto probe = std::make_shared<ProbeState>();
  std::function<bool()> probe_job = request.probe;
  if (!probe_job) probe_job = [] { return stream::rtc::probe_udp(kProbeTimeout); };
  app.async.spawn(run_probe(app, std::move(probe_job), probe));
  const int64_t key_deadline = app.clock.steady_ms() + kKeyDeadlineMs;
  stats.step = "key";

  std::vector<upload::IceServer> servers;
  std::string viewer_key_text;
  while (true) {
    auto ice = co_await client.live_rtc_ice(request.view_id);
    if (!ice) co_return std::nullopt;
    if (ice->ready) {
      servers = std::move(ice->ready->first);
      viewer_key_text = std::move(ice->ready->second);
      break;
    }
    if (ice->refused != "no_viewer_key" || app.clock.steady_ms() >= key_deadline) {
      co_return std::nullopt;
    }
    co_await core::sleep(app.clock, core::Millis(kKeyRetryMs));
  }

  stats.key_ms = since(app, stats);
  const std::optional<std::string> viewer_key = base64url_decode(viewer_key_text);
  if (!viewer_key) co_return std::nullopt;
  auto pair = stream::e2ee::KeyPair::generate();
  if (!pair) co_return std::nullopt;
  auto media = pair->derive(bytes_of(*viewer_key), labels::kMediaKey, labels::kMediaPrefix);
  if (!media) co_return std::nullopt;
  const auto credentials = relay_credentials(servers);

  {
    core::Waiter waiter(probe->done);
    if (probe->result.load() < 0) std::ignore = co_await waiter.wait();
  }
  const bool udp = probe->result.load() == 1;
  stats.step = "offer";
  stats.path = udp ? "udp" : "turn_tls";

  platform::ScreenStreams& streams = *request.streams;
  Built built = co_await app.async.blocking([&]() -> Built {
    Built out;
    const std::vector<platform::Rect> screens = streams.displays();
    if (screens.empty()) return out;
    std::unique_ptr<stream::rtc::Relay> relay;
    if (!udp) {
      if (!credentials) return out;
      auto allocated =
          stream::rtc::Relay::allocate(credentials->first, credentials->second, kRelayDeadline);
      if (!allocated) return out;
      relay = std::move(*allocated);
    }
    std::vector<std::string> mids;
    for (size_t i = 0; i < screens.size(); ++i) {
      mids.push_back("d" + std::to_string(i));
      out.displays.push_back(static_cast<uint32_t>(i));
    }
    auto made = stream::rtc::offer(std::move(relay), mids);
    if (made) out.offer.emplace(std::move(*made));
    return out;
  });
  if (!built.offer) co_return std::nullopt;

  stats.step = "answer";
  stats.displays = built.displays.size();
  json::Value mids = json::Value::array();
  for (const std::string& mid : built.offer->mids()) mids.push_back(mid);
  // Member by member: g++ 12 mistakes a braced list in a coroutine for an array.
  json::Value body = json::Value::object();
  body["agentKey"] = base64url_encode(pair->public_point());
  body["mids"] = std::move(mids);
  body["sdp"] = built.offer->sdp();
  auto answered = co_await client.live_rtc_offer(request.view_id, std::move(body));
  if (!answered || !answered->ready) co_return std::nullopt;
  stats.answer_ms = since(app, stats);
  auto accepted = stream::rtc::Offer::accept(std::move(*built.offer), *answered->ready);
  built.offer.reset();
  if (!accepted) co_return std::nullopt;
  std::unique_ptr<stream::rtc::Publisher> publisher = std::move(*accepted);

  std::optional<ControlChannel> channel;
  if (request.control) {
    stats.step = "channel";
    publisher = co_await app.async.blocking([&] { return connected(std::move(publisher)); });
    if (!publisher) co_return std::nullopt;
    auto control = co_await open_channel(app, client, request.view_id, *publisher);
    if (!control) co_return std::nullopt;
    auto receive =
        pair->derive(bytes_of(*viewer_key), labels::kToComputerKey, labels::kToComputerPrefix);
    if (!receive) co_return std::nullopt;
    auto send = pair->derive(bytes_of(*viewer_key), labels::kToViewerKey, labels::kToViewerPrefix);
    if (!send) co_return std::nullopt;
    channel.emplace(ControlChannel{.control = std::move(*control),
                                   .keys = std::make_unique<stream::e2ee::ControlKeys>(*receive,
                                                                                       *send)});
  }

  stats.step = "start";
  std::optional<stream::record::ChunkSender>& chunks = request.chunks;
  const stream::e2ee::Derived& media_key = *media;
  auto started = co_await app.async.blocking([&] {
    std::optional<stream::record::Recorder> recorder;
    if (chunks) recorder.emplace(built.displays.size(), std::move(*chunks), app.clock);
    return stream::session::VideoSession::start(
        built.displays, std::move(publisher), stream::e2ee::Sealer(media_key), std::move(recorder),
        stream::session::Devices{.streams = streams, .clock = app.clock});
  });
  if (!started) co_return std::nullopt;

  stats.video_ms = since(app, stats);
  stats.step = "video";
  co_return Video{.session = std::move(*started), .channel = std::move(channel), .input = nullptr};
}

}  // namespace vemlar::live
