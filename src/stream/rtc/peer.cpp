#include "stream/rtc/peer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/random.h"
#include "stream/rtc/rtp.h"

namespace vemlar::stream::rtc {
namespace {

std::string random_token(size_t length) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes(length);
  if (!core::fill_random(bytes))
    for (auto& b : bytes) b = static_cast<uint8_t>(core::random_u64());
  std::string out;
  for (uint8_t b : bytes) out += kChars[b % kChars.size()];
  return out;
}

uint32_t type_priority(std::string_view type) {
  uint32_t preference = type == "host" ? 126 : type == "srflx" ? 100 : type == "prflx" ? 110 : 0;
  return (preference << 24) | (65535u << 8) | 255u;
}

// Seconds since 1900 in the upper half, the fraction in the lower.
uint64_t ntp_of(std::chrono::system_clock::time_point wall) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  uint64_t seconds = static_cast<uint64_t>(us / 1'000'000) + 2'208'988'800ull;
  uint64_t fraction = (static_cast<uint64_t>(us % 1'000'000) << 32) / 1'000'000;
  return seconds << 32 | fraction;
}

}  // namespace

core::Result<std::unique_ptr<Peer>, std::string> Peer::make(PeerConfig config, Instant now) {
  if (config.track_ids.empty()) return core::fail(std::string("no tracks"));
  auto certificate = Certificate::generate();
  if (!certificate) return core::fail(std::string("no certificate"));
  if (config.candidate.priority == 0)
    config.candidate.priority = type_priority(config.candidate.type);
  Ice::Config ice{random_token(8), random_token(24), config.candidate.priority, core::random_u64()};
  std::unique_ptr<Peer> peer(new Peer(ice));
  peer->certificate_ = certificate;
  peer->local_.session_id = core::random_u64() >> 2;
  peer->local_.ice_ufrag = ice.ufrag;
  peer->local_.ice_pwd = ice.pwd;
  peer->local_.fingerprint = certificate->fingerprint();
  peer->local_.candidate = config.candidate;
  peer->local_.track_ids = config.track_ids;
  for (size_t i = 0; i < config.track_ids.size(); ++i) {
    uint32_t ssrc = 0;
    while (ssrc == 0 || std::count(peer->local_.ssrcs.begin(), peer->local_.ssrcs.end(), ssrc))
      ssrc = static_cast<uint32_t>(core::random_u64());
    peer->local_.ssrcs.push_back(ssrc);
    Track track;
    track.sequence = static_cast<uint16_t>(core::random_u64());
    peer->tracks_.push_back(std::move(track));
  }
  peer->offer_ = sdp::write_offer(peer->local_);
  peer->start_ = now;
  peer->last_now_ = now;
  EstimatorConfig estimate;
  estimate.start_bps = config.start_bps;
  estimate.desired_bps = config.desired_bps;
  peer->estimator_ = std::make_unique<Estimator>(estimate);
  peer->pacer_ = std::make_unique<Pacer>(config.start_bps);
  return peer;
}

Peer::~Peer() = default;

Micros Peer::micros(Instant now) const { return std::chrono::duration_cast<Micros>(now - start_); }

core::Result<void, std::string> Peer::accept_answer(std::string_view text, Instant now) {
  if (answered_) return core::fail(std::string("the offer has already been answered"));
  auto answer = sdp::parse(text);
  if (!answer) return core::fail(answer.error());
  if (answer->media.size() != tracks_.size())
    return core::fail(std::string("the answer does not match the offer"));
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const sdp::Media& m = answer->media[i];
    if (m.kind != "video" || m.mid != local_.track_ids[i])
      return core::fail(std::string("the answer does not match the offer"));
  }
  sdp::Setup theirs = answer->setup.value_or(sdp::Setup::Active);
  if (theirs == sdp::Setup::ActPass)
    return core::fail(std::string("the answer leaves the DTLS role open"));
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const sdp::Media& m = answer->media[i];
    if (m.rejected() || m.direction == sdp::Direction::SendOnly ||
        m.direction == sdp::Direction::Inactive)
      continue;  // no writer for this track
    tracks_[i].payload_types = m.h264_payload_types();
    tracks_[i].twcc_id = m.twcc_id;
    tracks_[i].playout_delay_id = m.playout_delay_id;
  }
  our_setup_ = theirs == sdp::Setup::Active ? sdp::Setup::Passive : sdp::Setup::Active;
  remote_ufrag_ = answer->ice_ufrag;
  remote_pwd_ = answer->ice_pwd;
  remote_fingerprint_ = answer->fingerprint;
  dtls_ = Dtls::make(certificate_, our_setup_ == sdp::Setup::Passive, remote_fingerprint_);
  if (!dtls_) return core::fail(std::string("DTLS could not be set up"));
  ice_.set_remote(remote_ufrag_, remote_pwd_, answer->candidates, now);
  answered_ = true;
  drive(now);
  return {};
}

core::Result<std::string, std::string> Peer::accept_offer(std::string_view text, Instant now) {
  if (!answered_) return core::fail(std::string("no answer yet"));
  auto offer = sdp::parse(text);
  if (!offer) return core::fail(offer.error());
  if (offer->ice_ufrag != remote_ufrag_ || offer->ice_pwd != remote_pwd_)
    return core::fail(std::string("an ICE restart is not supported"));
  if (offer->fingerprint != remote_fingerprint_)
    return core::fail(std::string("a new DTLS certificate is not supported"));
  ++local_.version;
  auto answer = sdp::write_answer(local_, *offer, our_setup_);
  if (!answer) {
    --local_.version;
    return core::fail(answer.error());
  }
  for (const sdp::Media& m : offer->media) {
    if (m.kind == "video") {
      auto it = std::find(local_.track_ids.begin(), local_.track_ids.end(), m.mid);
      Track& t = tracks_[static_cast<size_t>(it - local_.track_ids.begin())];
      t.payload_types = m.h264_payload_types();
      t.twcc_id = m.twcc_id;
      t.playout_delay_id = m.playout_delay_id;
    } else if (m.kind == "application" && !m.rejected() && m.sctp_port && !remote_sctp_port_) {
      remote_sctp_port_ = *m.sctp_port;
    }
  }
  start_sctp(now);
  drive(now);
  return *answer;
}

void Peer::start_sctp(Instant now) {
  if (sctp_ || !remote_sctp_port_ || !dtls_ || dtls_->state() != Dtls::State::Connected) return;
  sctp_ = Sctp::make(sdp::kSctpPort, *remote_sctp_port_, sdp::kMaxMessageSize);
  if (!sctp_) return;
  sctp_->tick(now);
  // The viewer makes its side of the association only once it has our answer, and answers an
  // INIT that comes earlier with an ABORT: we start when its INIT arrives, or after a while.
  sctp_connect_at_ = now + kSctpStart;
}

void Peer::connect_sctp() {
  if (!sctp_ || sctp_connected_) return;
  sctp_connected_ = true;
  sctp_->connect();
}

std::optional<Address> Peer::media_peer() const {
  if (auto selected = ice_.selected()) return selected;
  return dtls_peer_;
}

void Peer::send(Address to, std::vector<uint8_t> bytes) {
  transmits_.push_back(Transmit{to, std::move(bytes)});
}

void Peer::receive(Instant now, const Address& from, std::span<const uint8_t> d) {
  last_now_ = std::max(last_now_, now);
  switch (classify(d)) {
    case Kind::Stun:
      ice_.receive(now, from, d);
      break;
    case Kind::Dtls:
      // Only from a path ICE knows: the viewer's candidates and those its checks revealed.
      if (!dtls_ || !ice_.knows(from)) break;
      dtls_peer_ = from;
      dtls_->receive(d);
      break;
    case Kind::Rtcp:
      if (srtp_ && ice_.knows(from)) on_rtcp(now, d);
      break;
    case Kind::Rtp:
    case Kind::Other:
      break;  // we receive no media
  }
  drive(now);
}

void Peer::on_rtcp(Instant now, std::span<const uint8_t> packet) {
  auto plain = srtp_->unprotect_rtcp(packet);
  if (!plain) return;
  auto fb = rtcp::parse(*plain);
  if (!fb) return;
  for (uint32_t ssrc : fb->key_frame_ssrcs) {
    auto it = std::find(local_.ssrcs.begin(), local_.ssrcs.end(), ssrc);
    if (it != local_.ssrcs.end())
      events_.push_back(peer_event::KeyframeRequest{
          local_.track_ids[static_cast<size_t>(it - local_.ssrcs.begin())]});
  }
  for (const rtcp::Nack& nack : fb->nacks) {
    auto it = std::find(local_.ssrcs.begin(), local_.ssrcs.end(), nack.media_ssrc);
    if (it == local_.ssrcs.end()) continue;
    Track& t = tracks_[static_cast<size_t>(it - local_.ssrcs.begin())];
    if (t.history.size() != kHistory) continue;
    for (uint16_t seq : nack.sequences) {
      const auto& slot = t.history[seq % kHistory];
      if (slot.first == seq && !slot.second.empty())
        pacer_->enqueue(Pacer::Packet{slot.second, 0}, micros(now));
    }
  }
  if (fb->remb_bps)
    events_.push_back(peer_event::Estimate{static_cast<double>(*fb->remb_bps), false});
  for (const rtcp::Twcc& twcc : fb->twcc) {
    if (twcc.packets.empty()) continue;
    TransportFeedback feedback;
    feedback.base_seq = twcc.packets.front().sequence;
    feedback.feedback_count = twcc.feedback_count;
    for (const rtcp::TwccPacket& p : twcc.packets)
      feedback.arrivals.push_back(p.arrival_us ? std::optional<Micros>(Micros(*p.arrival_us))
                                               : std::nullopt);
    estimator_->on_feedback(feedback, micros(now));
    pacer_->set_rate(estimator_->target_bps());
    events_.push_back(peer_event::Estimate{static_cast<double>(estimator_->target_bps()), true});
  }
}

void Peer::on_sctp_message(const SctpMessage& m) {
  if (m.ppid == kPpidControl) {
    // The viewer opening a channel of its own: acknowledge it as RFC 8832 asks.
    if (auto label = parse_channel_open(m.data)) {
      static const uint8_t kAck = 0x02;
      (void)sctp_->send(m.stream, kPpidControl, std::span<const uint8_t>(&kAck, 1));
      channels_.emplace(m.stream, *label);
      announced_[m.stream] = true;
      events_.push_back(peer_event::ChannelOpen{m.stream, *label});
    }
    return;
  }
  bool binary = m.ppid == kPpidBinary || m.ppid == kPpidBinaryEmpty;
  bool empty = m.ppid == kPpidStringEmpty || m.ppid == kPpidBinaryEmpty;
  if (!binary && m.ppid != kPpidString && m.ppid != kPpidStringEmpty) return;
  events_.push_back(
      peer_event::ChannelData{m.stream, empty ? std::vector<uint8_t>{} : m.data, binary});
}

void Peer::drive(Instant now) {
  last_now_ = std::max(last_now_, now);
  for (Transmit& t : ice_.take_transmits()) transmits_.push_back(std::move(t));
  if (!dtls_) return;

  if (ice_.state() == Ice::State::Disconnected && !disconnected_reported_) {
    disconnected_reported_ = true;
    events_.push_back(peer_event::Disconnected{});
  }
  // A DTLS client speaks first, once ICE has a path.
  if (!dtls_->server() && dtls_->state() == Dtls::State::Handshaking && ice_.selected() &&
      !dtls_peer_) {
    dtls_peer_ = ice_.selected();
    dtls_->start();
  }

  for (int round = 0; round < 8; ++round) {
    bool moved = false;
    if (sctp_) {
      for (auto& packet : sctp_->take_packets()) (void)dtls_->write(packet);
    }
    for (auto& datagram : dtls_->take_datagrams()) {
      if (auto to = media_peer()) send(*to, std::move(datagram));
    }
    for (auto& data : dtls_->take_received()) {
      if (sctp_) {
        connect_sctp();
        sctp_->receive(data);
        moved = true;
      }
    }
    if (dtls_->state() == Dtls::State::Connected && !srtp_) {
      if (auto keys = dtls_->srtp_keys())
        srtp_ = SrtpSession::make(keys->profile, keys->local, keys->remote);
      start_sctp(now);
      moved = true;
    }
    if (sctp_) {
      for (auto& e : sctp_->take_events()) {
        moved = true;
        if (e.kind == Sctp::Event::Kind::Up) {
          for (auto& [id, label] : channels_)
            if (!announced_[id]) {
              announced_[id] = true;
              events_.push_back(peer_event::ChannelOpen{id, label});
            }
        } else if (e.kind == Sctp::Event::Kind::Message) {
          on_sctp_message(e.message);
        }
      }
    }
    if (!moved) break;
  }
  if (sctp_)
    for (auto& packet : sctp_->take_packets()) (void)dtls_->write(packet);
  for (auto& datagram : dtls_->take_datagrams())
    if (auto to = media_peer()) send(*to, std::move(datagram));

  if (!connected_ && srtp_ && ice_.state() == Ice::State::Connected) {
    connected_ = true;
    for (Track& t : tracks_) t.next_report = now + kSenderReport;
    events_.push_back(peer_event::Connected{});
  }
  release_paced(now);
}

void Peer::release_paced(Instant now) {
  auto to = media_peer();
  if (!to) return;
  // A packet's tag is its transport-wide number plus one; retransmissions carry none.
  while (auto packet = pacer_->next(micros(now))) {
    if (packet->tag) {
      estimator_->on_packet_sent(static_cast<uint16_t>(packet->tag - 1), packet->bytes.size(),
                                 micros(now));
      ++numbered_released_;
    }
    send(*to, std::move(packet->bytes));
  }
}

void Peer::handle_timeout(Instant now) {
  last_now_ = std::max(last_now_, now);
  ice_.handle_timeout(now);
  if (dtls_) {
    if (auto left = dtls_->timeout(); left && *left <= std::chrono::microseconds(0))
      dtls_->handle_timeout();
  }
  if (sctp_) {
    if (!sctp_connected_ && now >= sctp_connect_at_) connect_sctp();
    sctp_->tick(now);
  }
  if (connected_ && srtp_) {
    if (auto to = media_peer()) {
      for (size_t i = 0; i < tracks_.size(); ++i) {
        Track& t = tracks_[i];
        if (now < t.next_report) continue;
        t.next_report = now + kSenderReport;
        if (!t.last_wall) continue;
        auto since = now - t.last_wall->second;
        auto wall = t.last_wall->first +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(since);
        uint32_t rtp =
            t.last_rtp +
            static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 9 / 100);
        Bytes sr = rtcp::sender_report(local_.ssrcs[i], ntp_of(wall), rtp, t.packets, t.octets);
        if (auto sealed = srtp_->protect_rtcp(sr)) send(*to, std::move(*sealed));
      }
    }
  }
  drive(now);
}

Output Peer::poll_output() {
  if (!transmits_.empty()) {
    Transmit t = std::move(transmits_.front());
    transmits_.pop_front();
    return t;
  }
  if (!events_.empty()) {
    PeerEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  Instant next = last_now_ + std::chrono::milliseconds(100);
  auto earlier = [&](Instant at) { next = std::min(next, at); };
  if (auto at = ice_.next_timeout()) earlier(*at);
  if (dtls_) {
    if (auto left = dtls_->timeout())
      earlier(last_now_ + std::chrono::duration_cast<Instant::duration>(*left));
  }
  if (sctp_) earlier(last_now_ + std::chrono::milliseconds(10));
  if (connected_)
    for (const Track& t : tracks_) earlier(t.next_report);
  if (auto at = pacer_->next_send_time(micros(last_now_)))
    earlier(start_ + std::chrono::duration_cast<Instant::duration>(*at));
  return std::max(next, last_now_);
}

std::optional<std::vector<uint8_t>> Peer::payload_types(size_t track) const {
  if (track >= tracks_.size()) return std::nullopt;
  return tracks_[track].payload_types;
}

core::Result<void, std::string> Peer::write_frame(size_t track, uint8_t payload_type,
                                                  std::span<const uint8_t> annex_b,
                                                  uint32_t rtp_time,
                                                  std::chrono::system_clock::time_point wall,
                                                  Instant now) {
  if (track >= tracks_.size() || !tracks_[track].payload_types)
    return core::fail(std::string("no writer"));
  Track& t = tracks_[track];
  if (std::find(t.payload_types->begin(), t.payload_types->end(), payload_type) ==
      t.payload_types->end())
    return core::fail(std::string("payload type not negotiated"));
  if (!srtp_ || !connected_) return core::fail(std::string("not connected"));
  auto payloads = rtp::packetize_h264(annex_b);
  if (t.history.size() != kHistory) t.history.resize(kHistory);
  for (size_t i = 0; i < payloads.size(); ++i) {
    rtp::Header h;
    h.marker = i + 1 == payloads.size();
    h.payload_type = payload_type;
    h.sequence = t.sequence++;
    h.timestamp = rtp_time;
    h.ssrc = local_.ssrcs[track];
    uint64_t tag = 0;
    h.playout_delay_id = t.playout_delay_id;
    if (t.twcc_id) {
      h.twcc_id = t.twcc_id;
      h.twcc_sequence = twcc_next_;
      tag = uint64_t{twcc_next_++} + 1;
      ++numbered_written_;
    }
    auto sealed = srtp_->protect_rtp(rtp::write_packet(h, payloads[i]));
    if (!sealed) return core::fail(std::string("SRTP refused a packet"));
    t.history[h.sequence % kHistory] = {h.sequence, *sealed};
    t.packets += 1;
    t.octets += static_cast<uint32_t>(payloads[i].size());
    pacer_->enqueue(Pacer::Packet{std::move(*sealed), tag}, micros(now));
  }
  t.last_rtp = rtp_time;
  t.last_wall = {wall, now};
  release_paced(now);
  return {};
}

void Peer::open_channel(uint16_t id, std::string label) {
  channels_[id] = std::move(label);
  announced_[id] = false;
  if (sctp_ && sctp_->up()) {
    announced_[id] = true;
    events_.push_back(peer_event::ChannelOpen{id, channels_[id]});
  }
}

bool Peer::channel_exists(uint16_t id) const { return channels_.contains(id); }

bool Peer::channel_blocked() const { return sctp_ && sctp_->up() && sctp_->blocked(); }

bool Peer::send_channel(uint16_t id, std::span<const uint8_t> data, bool binary) {
  if (!sctp_ || !sctp_->up() || !channels_.contains(id)) return false;
  bool ok = sctp_->send(id, binary ? kPpidBinary : kPpidString, data);
  drive(last_now_);
  return ok;
}

void Peer::disconnect() {
  if (dtls_) {
    dtls_->close();
    for (auto& datagram : dtls_->take_datagrams())
      if (auto to = media_peer()) send(*to, std::move(datagram));
  }
}

bool Peer::alive() const {
  return !dtls_ || (dtls_->state() != Dtls::State::Failed && dtls_->state() != Dtls::State::Closed);
}

}  // namespace vemlar::stream::rtc
