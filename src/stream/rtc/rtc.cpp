#include "stream/rtc/rtc.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "core/thread.h"
#include "stream/rtc/frame_times.h"
#include "stream/rtc/rtp.h"
#include "stream/rtc/settings.h"
#include "stream/rtc/udp.h"

namespace vemlar::stream::rtc {

std::vector<Address> answer_candidates(std::string_view sdp) { return sdp::answer_candidates(sdp); }

RtcResult<Offer> make_offer(std::unique_ptr<Net> net, sdp::Candidate candidate,
                            const std::vector<std::string>& track_ids, bool relayed) {
  if (track_ids.empty()) return tl::unexpected(err("no tracks"));
  PeerConfig config;
  config.track_ids = track_ids;
  config.candidate = std::move(candidate);
  config.start_bps = static_cast<int64_t>(kStartEstimate);
  config.desired_bps = static_cast<int64_t>(track_ids.size() * kDesiredPerTrack);
  auto peer = Peer::make(std::move(config), std::chrono::steady_clock::now());
  if (!peer) return tl::unexpected(err(peer.error()));
  if ((*peer)->offer().empty()) return tl::unexpected(err("no offer"));
  Offer offer;
  offer.peer_ = std::move(*peer);
  offer.net_ = std::move(net);
  offer.relayed_ = relayed;
  return offer;
}

RtcResult<Offer> offer(std::unique_ptr<Relay> relay, const std::vector<std::string>& track_ids) {
  if (track_ids.empty()) return tl::unexpected(err("no tracks"));
  sdp::Candidate candidate;
  if (relay) {
    candidate.type = "relay";
    candidate.address = relay->local();
    candidate.related = relay->tcp_local();
    return make_offer(std::move(relay), candidate, track_ids, true);
  }
  auto ip = local_ip_towards(settings::routing_address());
  if (!ip) return tl::unexpected(ip.error());
  auto udp = Udp::bind(*ip);
  if (!udp) return tl::unexpected(udp.error());
  candidate.type = "host";
  candidate.address = (*udp)->local();
  return make_offer(std::move(*udp), candidate, track_ids, false);
}

RtcResult<std::unique_ptr<Publisher>> Offer::accept(Offer offer, std::string_view answer) {
  auto accepted = offer.peer_->accept_answer(answer, std::chrono::steady_clock::now());
  if (!accepted) return tl::unexpected(err(accepted.error()));
  if (offer.relayed_) {
    auto peers = answer_candidates(answer);
    if (auto permitted = offer.net_->permit(peers); !permitted)
      return tl::unexpected(permitted.error());
  }
  return start_thread(std::move(offer.peer_), std::move(offer.net_));
}

namespace {

uint64_t whole_bits(double bps) {
  if (!(bps > 0)) return 0;
  double up = std::ceil(bps);
  if (up >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(up);
}

// The media time of a frame: 90 kHz ticks since the thread began, wrapping as RTP's does.
uint32_t media_time(Instant start, Instant now) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
  if (us < 0) us = 0;
  __extension__ using Wide = unsigned __int128;  // the product cannot overflow
  Wide ticks = static_cast<Wide>(us) * 9 / 100;
  return static_cast<uint32_t>(ticks);
}

struct Loop {
  RunParts& p;
  Instant start{};
  Instant deadline{};
  bool connected = false;
  std::optional<uint16_t> channel;
  std::optional<std::vector<uint8_t>> held;  // waits for room on the channel
  // The viewer's messages that found the message queue full, oldest first.
  std::deque<std::vector<uint8_t>> arrived;
  size_t arrived_bytes = 0;
  // For the frame times: frames written whose last packet has not yet left (track, id, the
  // numbered packets written up to and with it).
  struct Leaving {
    size_t track;
    uint64_t id;
    uint64_t last;
  };
  std::deque<Leaving> leaving;

  void note_left() {
    const uint64_t released = p.peer->numbered_released();
    while (!leaving.empty() && leaving.front().last <= released) {
      frame_times::sent(leaving.front().track, leaving.front().id, frame_times::steady_now_ns());
      leaving.pop_front();
    }
  }

  // Nothing the viewer sends is dropped: a lost key or button release would stay held on this
  // computer. The control thread falls behind only for moments; a viewer that outruns it by
  // this much loses the session, whose end lets go of everything held.
  RtcResult<void> take_message(std::vector<uint8_t> bytes) {
    arrived_bytes += bytes.size();
    arrived.push_back(std::move(bytes));
    return pass_on_messages();
  }

  RtcResult<void> pass_on_messages() {
    while (!arrived.empty()) {
      const size_t size = arrived.front().size();
      if (!p.control.messages->try_push_keeping(arrived.front())) break;
      arrived.pop_front();
      arrived_bytes -= size;
    }
    if (p.control.messages->closed()) {  // Nobody takes them any more.
      arrived.clear();
      arrived_bytes = 0;
    }
    if (arrived_bytes > kMessageBacklogBytes) {
      return tl::unexpected(err("the viewer's messages were not taken"));
    }
    return {};
  }

  void offer_event(PubEvent event) { (void)p.publisher.events->try_push(std::move(event)); }

  // Hands the peer's datagrams to the transport and its events to the program, up to its next
  // deadline.
  RtcResult<void> drain() {
    for (;;) {
      Output out = p.peer->poll_output();
      if (auto* t = std::get_if<Transmit>(&out)) {
        if (auto sent = p.net->send(t->to, t->bytes); !sent) return sent;
      } else if (auto* e = std::get_if<PeerEvent>(&out)) {
        if (auto mapped = on_event(*e); !mapped) return mapped;
      } else {
        deadline = std::get<Instant>(out);
        return {};
      }
    }
  }

  RtcResult<void> on_event(PeerEvent& e) {
    if (std::holds_alternative<peer_event::Connected>(e)) {
      connected = true;
      offer_event(event::Connected{});
    } else if (std::holds_alternative<peer_event::Disconnected>(e)) {
      return tl::unexpected(err("disconnected"));
    } else if (auto* open = std::get_if<peer_event::ChannelOpen>(&e)) {
      offer_event(event::ChannelOpen{open->label});
    } else if (auto* data = std::get_if<peer_event::ChannelData>(&e)) {
      if (channel && data->id == *channel) return take_message(std::move(data->data));
    } else if (auto* estimate = std::get_if<peer_event::Estimate>(&e)) {
      if (estimate->transport_wide)
        offer_event(event::Bitrate{whole_bits(estimate->bits_per_second)});
    } else if (auto* key = std::get_if<peer_event::KeyframeRequest>(&e)) {
      const auto& mids = p.peer->mids();
      auto it = std::find(mids.begin(), mids.end(), key->mid);
      if (it != mids.end()) offer_event(event::Keyframe{static_cast<size_t>(it - mids.begin())});
    }
    return {};
  }

  // False when the channel has no room for the message yet; it is sent or dropped otherwise.
  bool send_or_drop(const std::vector<uint8_t>& bytes) {
    if (!channel || !p.peer->channel_exists(*channel)) return true;
    return p.peer->send_channel(*channel, bytes) || !p.peer->channel_blocked();
  }

  RtcResult<void> serve_commands(Instant now) {
    if (auto passed = pass_on_messages(); !passed) return passed;
    // A message the channel had no room for goes before every later command, so that nothing is
    // lost or reordered; meanwhile the command queue fills up and holds the sender back.
    if (held) {
      if (!send_or_drop(*held)) return {};
      held.reset();
    }
    while (auto command = p.control.commands->try_pop()) {
      if (auto* open = std::get_if<cmd::OpenChannel>(&*command)) {
        p.peer->open_channel(open->stream_id, open->label);
        channel = open->stream_id;
      } else if (auto* send = std::get_if<cmd::Send>(&*command)) {
        if (!send_or_drop(send->bytes)) {
          held = std::move(send->bytes);
          return {};
        }
      } else if (auto* renegotiate = std::get_if<cmd::Renegotiate>(&*command)) {
        auto answer = p.peer->accept_offer(renegotiate->offer, now);
        if (!answer) {
          renegotiate->reply->send(tl::unexpected(err(answer.error())));
          continue;
        }
        auto peers = answer_candidates(renegotiate->offer);
        // The waiting caller learns of a failed permission by its reply going away.
        if (auto permitted = p.net->permit(peers); !permitted) return permitted;
        renegotiate->reply->send(std::move(*answer));
      }
    }
    return {};
  }

  // Ok(true) to go on, Ok(false) when a frame queue has closed.
  RtcResult<bool> frames(Instant now) {
    size_t n = std::min(p.peer->mids().size(), p.publisher.frames.size());
    for (size_t i = 0; i < n; ++i) {
      auto& queue = *p.publisher.frames[i];
      while (auto frame = queue.try_pop()) {
        if (!connected) continue;  // nobody to show it to yet
        auto types = p.peer->payload_types(i);
        if (!types) return tl::unexpected(err("no writer"));
        if (types->empty()) return tl::unexpected(err("H.264 not negotiated"));
        auto written =
            p.peer->write_frame(i, types->front(), *frame, media_time(start, now), p.wall(), now);
        if (!written) return tl::unexpected(err(written.error()));
        if (frame_times::enabled() && p.peer->numbered_written() > 0)
          leaving.push_back({i, frame_times::id(*frame), p.peer->numbered_written()});
      }
      if (queue.closed()) return false;
    }
    return true;
  }

  void disconnect() {
    p.peer->disconnect();
    // The close goes out now; the transport is about to be released.
    for (;;) {
      Output out = p.peer->poll_output();
      if (auto* t = std::get_if<Transmit>(&out)) {
        (void)p.net->send(t->to, t->bytes);
      } else if (!std::holds_alternative<PeerEvent>(out)) {
        break;
      }
    }
  }
};

}  // namespace

RtcResult<void> run(RunParts& p) {
  Loop loop{p};
  loop.start = p.now();
  (void)p.net->local();  // the transport's end, as every datagram is seen (Net::local)
  if (p.stop->load()) {
    loop.disconnect();
    return {};
  }
  std::vector<Datagram> received;
  for (;;) {
    if (auto drained = loop.drain(); !drained) return drained;
    Instant now = p.now();
    if (auto served = loop.serve_commands(now); !served) return served;
    if (!p.peer->alive()) return tl::unexpected(err("closed"));
    auto going = loop.frames(now);
    if (!going) return tl::unexpected(going.error());
    if (!*going) return {};
    if (auto drained = loop.drain(); !drained) return drained;
    loop.note_left();

    now = p.now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(loop.deadline - now, Instant::duration::zero()));
    wait = std::min(wait, std::chrono::milliseconds(10));
    if (auto got = p.net->recv(wait, received); !got) return got;
    now = p.now();
    for (const Datagram& d : received) {
      if (classify(d.data) == Kind::Other) continue;
      p.peer->receive(now, d.from, d.data);
    }
    received.clear();
    p.peer->handle_timeout(now);
    loop.note_left();
    if (p.stop->load()) {
      loop.disconnect();
      return {};
    }
  }
}

RtcResult<std::unique_ptr<Publisher>> start_thread(std::unique_ptr<Peer> peer,
                                                   std::unique_ptr<Net> net, RunParts parts) {
  auto [control, control_link] = Control::make();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The thread handle lives here so that the publisher's drop can stop and join it.
  auto thread = std::make_shared<std::jthread>();
  size_t tracks = peer->mids().size();
  // A frame queued, or the stop, ends the thread's wait for datagrams at once.
  auto waker = std::make_shared<Waker>();
  net->set_waker(waker);
  auto [publisher, link] = Publisher::make(
      tracks,
      [stop, thread, waker] {
        stop->store(true);
        waker->wake();
        if (thread->joinable()) thread->join();
      },
      control, [waker] { waker->wake(); });
  parts.peer = std::move(peer);
  parts.net = std::move(net);
  parts.publisher = link;
  parts.control = control_link;
  parts.stop = stop;
  auto started = core::start_thread("vemlar-live-rtc", [parts = std::move(parts)]() mutable {
    auto result = run(parts);
    (void)parts.publisher.events->try_push(event::Stopped{result ? "stopped" : "lost"});
    // Even when the event found no room, the video learns that the thread has gone.
    parts.publisher.thread_gone->store(true);
    parts.control.commands->close();
    while (parts.control.commands->try_pop()) {
    }
    parts.control.messages->close();
    parts.peer.reset();
    parts.net.reset();
  });
  if (!started) {
    // The publisher's drop must not wait for a thread that never ran.
    stop->store(true);
    return tl::unexpected(err(started.error()));
  }
  *thread = std::move(*started);
  return std::move(publisher);
}

}  // namespace vemlar::stream::rtc
