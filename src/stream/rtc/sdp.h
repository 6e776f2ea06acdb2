#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "stream/rtc/address.h"

// The session descriptions of our send-only connection: the offer we write, the viewer's answer
// and later offer we read, and the answer to that offer. Only what a browser sends us is read;
// everything else is skipped.
namespace vemlar::stream::rtc::sdp {

inline constexpr std::string_view kStreamId = "vemlar";
inline constexpr std::string_view kTwccUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr uint8_t kOfferedH264 = 96;
inline constexpr uint8_t kOfferedTwccId = 3;
// Asks the viewer to show each frame as soon as it is decoded, without a jitter buffer's wait
// (minimum and maximum delay 0): the live video is a screen that changes when it changes.
inline constexpr std::string_view kPlayoutDelayUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
inline constexpr uint8_t kOfferedPlayoutDelayId = 5;
inline constexpr uint32_t kMaxMessageSize = 262'144;
inline constexpr uint16_t kSctpPort = 5000;

struct Candidate {
  std::string foundation = "1";
  uint32_t component = 1;
  std::string transport = "udp";
  uint32_t priority = 0;
  Address address;
  std::string type = "host";  // host, srflx, prflx, relay
  std::optional<Address> related;

  bool operator==(const Candidate&) const = default;
};
// "candidate:…" as it follows "a=".
[[nodiscard]] std::string candidate_text(const Candidate& candidate);
// Nothing for a line we cannot use: a host name (an mDNS name) in place of an address, or a field
// missing.
[[nodiscard]] std::optional<Candidate> parse_candidate(std::string_view value);

enum class Setup { ActPass, Active, Passive };
enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

struct Codec {
  uint8_t payload_type = 0;
  std::string name;  // as rtpmap spells it: "H264"
  uint32_t clock_rate = 0;
  std::string fmtp;
};

struct Media {
  std::string kind;  // "video", "application", …
  uint16_t port = 0;
  std::string protocol;
  std::vector<std::string> formats;
  std::string mid;
  Direction direction = Direction::SendRecv;
  std::vector<Codec> codecs;  // in the order of the m= line
  std::optional<uint8_t> twcc_id;
  std::optional<uint8_t> playout_delay_id;
  std::optional<uint16_t> sctp_port;
  std::optional<uint32_t> max_message_size;
  std::optional<std::string> ice_ufrag, ice_pwd, fingerprint, setup;
  std::vector<Candidate> candidates;

  [[nodiscard]] bool rejected() const { return port == 0; }
  // The payload types of H.264 in packetization mode 1 that can carry Constrained Baseline, in
  // the answer's order of preference.
  [[nodiscard]] std::vector<uint8_t> h264_payload_types() const;
};

struct Description {
  std::vector<Media> media;
  std::vector<std::string> bundle;  // the mids of a=group:BUNDLE

  // Transport parameters, from the first media section that has them or from the session level.
  std::string ice_ufrag, ice_pwd;
  std::string fingerprint;  // SHA-256 as "AB:CD:…", upper case
  std::optional<Setup> setup;
  std::vector<Candidate> candidates;  // of every section, in line order
};

// Reads a description. Fails with a short text when it is not SDP or lacks what the connection
// needs: ICE credentials and a SHA-256 fingerprint.
[[nodiscard]] core::Result<Description, std::string> parse(std::string_view text);

// What we put into our offers and answers.
struct Local {
  uint64_t session_id = 0;
  uint32_t version = 2;
  std::string ice_ufrag, ice_pwd;
  std::string fingerprint;  // "AB:CD:…" of SHA-256
  Candidate candidate;
  std::vector<std::string> track_ids;  // also the media ids
  std::vector<uint32_t> ssrcs;         // one per track
};

[[nodiscard]] std::string write_offer(const Local& local);

// The answer to the viewer's later offer: the video sections as before (their payload types as the
// offer now gives them) and, when offered, the data channel's section, with our transport
// unchanged. `setup` is our DTLS role, kept from the first exchange.
[[nodiscard]] core::Result<std::string, std::string> write_answer(const Local& local,
                                                                  const Description& offer,
                                                                  Setup setup);

// The connection address of every "a=candidate:" line that is an IPv4 or IPv6 literal, in line
// order, duplicates kept.
[[nodiscard]] std::vector<Address> answer_candidates(std::string_view text);

}  // namespace vemlar::stream::rtc::sdp
