#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "stream/rtc/address.h"
#include "stream/rtc/dtls.h"
#include "stream/rtc/estimator.h"
#include "stream/rtc/ice.h"
#include "stream/rtc/sctp.h"
#include "stream/rtc/sdp.h"
#include "stream/rtc/srtp.h"

// Our WebRTC peer: the send-only offerer of one H.264 track per display and, after the viewer's
// later offer, the data channels. It opens no socket and reads no clock: the RTC thread hands it
// datagrams and instants and takes datagrams, events and its next deadline.
namespace vemlar::stream::rtc {

namespace peer_event {
struct Connected {};
// ICE lost the path (consent expired).
struct Disconnected {};
struct ChannelOpen {
  uint16_t id = 0;
  std::string label;
};
struct ChannelData {
  uint16_t id = 0;
  std::vector<uint8_t> data;
  bool binary = true;
};
struct KeyframeRequest {
  std::string mid;
};
struct Estimate {
  double bits_per_second = 0;
  bool transport_wide = true;  // false: the viewer's REMB
};
}  // namespace peer_event
using PeerEvent =
    std::variant<peer_event::Connected, peer_event::Disconnected, peer_event::ChannelOpen,
                 peer_event::ChannelData, peer_event::KeyframeRequest, peer_event::Estimate>;

// What poll_output gives: a datagram to send, an event, or the instant by which handle_timeout
// must be called (the queue is then empty).
using Output = std::variant<Transmit, PeerEvent, Instant>;

struct PeerConfig {
  std::vector<std::string> track_ids;  // also the media ids
  sdp::Candidate candidate;            // our one local candidate
  int64_t start_bps = 1'500'000;
  int64_t desired_bps = 4'000'000;
};

class Peer {
 public:
  static constexpr auto kSenderReport = std::chrono::seconds(1);
  static constexpr size_t kHistory = 1024;
  static constexpr auto kSctpStart = std::chrono::milliseconds(500);

  // Errors: "no tracks", or a component's text (a certificate that cannot be made).
  [[nodiscard]] static core::Result<std::unique_ptr<Peer>, std::string> make(PeerConfig config,
                                                                             Instant now);
  ~Peer();

  [[nodiscard]] const std::string& offer() const { return offer_; }
  [[nodiscard]] const std::vector<std::string>& mids() const { return local_.track_ids; }

  // The viewer's answer to our offer. Errors: its SDP error text, or why it does not fit.
  [[nodiscard]] core::Result<void, std::string> accept_answer(std::string_view sdp, Instant now);
  // The viewer's later offer (adding the data channel): our answer, with ICE and DTLS as they are.
  [[nodiscard]] core::Result<std::string, std::string> accept_offer(std::string_view sdp,
                                                                    Instant now);

  void receive(Instant now, const Address& from, std::span<const uint8_t> datagram);
  void handle_timeout(Instant now);
  [[nodiscard]] Output poll_output();

  // The payload types of H.264 this track negotiated; nothing when the track has no writer (the
  // viewer refused its section, or there is no such track).
  [[nodiscard]] std::optional<std::vector<uint8_t>> payload_types(size_t track) const;
  // One access unit in Annex B form. Errors: no writer, or a payload type that is not negotiated.
  // How many packets with a transport-wide number have been written, and how many of them have
  // left the pacer: a frame has wholly left once the second reaches what the first was right
  // after it was written.
  [[nodiscard]] uint64_t numbered_written() const { return numbered_written_; }
  [[nodiscard]] uint64_t numbered_released() const { return numbered_released_; }
  [[nodiscard]] core::Result<void, std::string> write_frame(
      size_t track, uint8_t payload_type, std::span<const uint8_t> annex_b, uint32_t rtp_time,
      std::chrono::system_clock::time_point wall, Instant now);

  // A pre-negotiated channel (both sides agreed on the stream id): ordered and reliable.
  void open_channel(uint16_t id, std::string label);
  [[nodiscard]] bool channel_exists(uint16_t id) const;
  [[nodiscard]] bool send_channel(uint16_t id, std::span<const uint8_t> data, bool binary = true);
  // Whether the last failed send_channel may succeed later, once the viewer has taken some data.
  [[nodiscard]] bool channel_blocked() const;

  // Closes DTLS towards the viewer at once.
  void disconnect();
  // False once DTLS has failed or been closed.
  [[nodiscard]] bool alive() const;
  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] Ice::State ice_state() const { return ice_.state(); }
  [[nodiscard]] const std::string& fingerprint() const { return local_.fingerprint; }
  [[nodiscard]] uint32_t ssrc(size_t track) const { return local_.ssrcs.at(track); }

 private:
  struct Track {
    std::optional<std::vector<uint8_t>> payload_types;
    std::optional<uint8_t> twcc_id;
    std::optional<uint8_t> playout_delay_id;
    uint16_t sequence = 0;
    uint32_t last_rtp = 0;
    std::optional<std::pair<std::chrono::system_clock::time_point, Instant>> last_wall;
    uint32_t packets = 0, octets = 0;
    Instant next_report{};
    // Protected packets by sequence number, for NACKs.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> history;
  };
  Peer(Ice::Config ice) : ice_(std::move(ice)) {}
  void drive(Instant now);
  void send(Address to, std::vector<uint8_t> bytes);
  void on_rtcp(Instant now, std::span<const uint8_t> packet);
  void on_sctp_message(const SctpMessage& message);
  void start_sctp(Instant now);
  void connect_sctp();
  void release_paced(Instant now);
  std::optional<Address> media_peer() const;
  Micros micros(Instant now) const;

  sdp::Local local_;
  std::string offer_;
  std::shared_ptr<Certificate> certificate_;
  Ice ice_;
  std::unique_ptr<Dtls> dtls_;
  std::unique_ptr<SrtpSession> srtp_;
  std::unique_ptr<Sctp> sctp_;
  std::optional<uint16_t> remote_sctp_port_;
  bool sctp_connected_ = false;
  Instant sctp_connect_at_{};
  std::map<uint16_t, std::string> channels_;
  std::map<uint16_t, bool> announced_;
  std::optional<Address> dtls_peer_;
  std::string remote_ufrag_, remote_pwd_, remote_fingerprint_;
  sdp::Setup our_setup_ = sdp::Setup::Passive;
  bool answered_ = false;
  bool connected_ = false;
  bool disconnected_reported_ = false;
  std::vector<Track> tracks_;
  Instant start_{};
  Instant last_now_{};

  // Transport-wide numbers, the estimate they feed and the pacer it sets.
  std::unique_ptr<Estimator> estimator_;
  std::unique_ptr<Pacer> pacer_;
  uint16_t twcc_next_ = 1;
  uint64_t numbered_written_ = 0;
  uint64_t numbered_released_ = 0;

  std::deque<Transmit> transmits_;
  std::deque<PeerEvent> events_;
};

}  // namespace vemlar::stream::rtc
