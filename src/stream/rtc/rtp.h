#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// RTP for our H.264 tracks and the RTCP the viewer sends back: packetisation (RFC 6184, mode 1),
// the packet header with the transport-wide sequence number, and the feedback we act on.
namespace vemlar::stream::rtc {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// What a datagram on the shared socket is (RFC 7983's first-byte ranges, RFC 5761 for RTCP).
enum class Kind { Stun, Dtls, Rtp, Rtcp, Other };
[[nodiscard]] Kind classify(ByteView datagram);

namespace rtp {

inline constexpr size_t kMaxPayload = 1200;
inline constexpr uint32_t kClockRate = 90'000;

// The NAL units of an Annex B access unit (3- and 4-byte start codes), without start codes.
[[nodiscard]] std::vector<ByteView> nal_units(ByteView annex_b);

// One access unit as RTP payloads, in order: SPS and PPS together as one STAP-A, every NAL unit
// that fits as it is, and FU-A fragments of the others. Each payload is at most `max_payload`.
[[nodiscard]] std::vector<Bytes> packetize_h264(ByteView annex_b, size_t max_payload = kMaxPayload);

// The receiving side, for tests and fuzzing: the NAL units of a run of payloads. Nothing when a
// payload is malformed.
[[nodiscard]] std::optional<std::vector<Bytes>> depacketize_h264(
    const std::vector<Bytes>& payloads);

struct Header {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  // The one-byte header extension carrying the transport-wide sequence number.
  std::optional<uint8_t> twcc_id;
  uint16_t twcc_sequence = 0;
  // The playout-delay extension with minimum and maximum 0: show at once.
  std::optional<uint8_t> playout_delay_id;
};
[[nodiscard]] Bytes write_packet(const Header& header, ByteView payload);
// Reads the fixed header and the transport-wide number, for tests.
[[nodiscard]] std::optional<Header> read_header(ByteView packet, uint8_t twcc_id,
                                                size_t* payload_offset = nullptr);

}  // namespace rtp

namespace rtcp {

struct Nack {
  uint32_t media_ssrc = 0;
  std::vector<uint16_t> sequences;
};

// One transport-wide feedback message: for each reported sequence number whether it arrived and,
// if so, when (microseconds on the receiver's own clock).
struct TwccPacket {
  uint16_t sequence = 0;
  std::optional<int64_t> arrival_us;
};
struct Twcc {
  uint8_t feedback_count = 0;
  std::vector<TwccPacket> packets;
};

struct Feedback {
  std::vector<Nack> nacks;
  std::vector<uint32_t> key_frame_ssrcs;  // PLI and FIR, in order
  std::optional<uint64_t> remb_bps;
  std::vector<Twcc> twcc;
  // From receiver reports: the fraction lost (of 256) the viewer saw for each of our sources.
  std::vector<std::pair<uint32_t, uint8_t>> fraction_lost;
};

// A compound packet, already decrypted. Nothing when any part of it is malformed: a packet we
// cannot read wholly is dropped whole.
[[nodiscard]] std::optional<Feedback> parse(ByteView compound);

// A sender report without report blocks.
[[nodiscard]] Bytes sender_report(uint32_t ssrc, uint64_t ntp, uint32_t rtp_timestamp,
                                  uint32_t packets, uint32_t octets);

// Builders for the viewer's side, used by tests and the fuzzer seeds.
[[nodiscard]] Bytes pli(uint32_t sender_ssrc, uint32_t media_ssrc);
[[nodiscard]] Bytes fir(uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t sequence);
[[nodiscard]] Bytes nack(uint32_t sender_ssrc, uint32_t media_ssrc,
                         const std::vector<uint16_t>& sequences);
[[nodiscard]] Bytes remb(uint32_t sender_ssrc, uint64_t bps, const std::vector<uint32_t>& ssrcs);
// Arrival times are in multiples of 250 µs from `reference_us` (a multiple of 64 ms).
[[nodiscard]] Bytes twcc(uint32_t sender_ssrc, uint32_t media_ssrc, uint16_t base_sequence,
                         int64_t reference_us, uint8_t feedback_count,
                         const std::vector<std::optional<int64_t>>& arrivals_us);

}  // namespace rtcp
}  // namespace vemlar::stream::rtc
