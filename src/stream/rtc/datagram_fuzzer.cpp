// Hands arbitrary datagrams from the viewer's address to a peer that has the viewer's answer, and
// arbitrary pieces to the reassembly of what SCTP delivers.

#include "core/panic.h"
#include "stream/rtc/peer.h"
#include "stream/rtc/rtp.h"

namespace vemlar::stream::rtc {
namespace {

std::string answer() {
  std::string fp(95, 'B');
  for (size_t i = 2; i < 95; i += 3) fp[i] = ':';
  std::string text = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  text += "a=ice-ufrag:WXYZ\r\na=ice-pwd:pppppppppppppppppppppp\r\na=fingerprint:sha-256 " + fp +
          "\r\na=setup:active\r\n";
  text += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:d0\r\na=recvonly\r\na=rtpmap:96 H264/90000\r\n";
  text += "a=candidate:1 1 udp 1 192.0.2.7 50000 typ host\r\n";
  return text;
}

std::unique_ptr<Peer> make_peer() {
  const Instant now = std::chrono::steady_clock::now();
  PeerConfig config;
  config.track_ids = {"d0"};
  config.candidate.address = *Address::parse("127.0.0.1:40000");
  auto made = Peer::make(std::move(config), now);
  VEMLAR_CHECK(made.has_value());
  VEMLAR_CHECK((*made)->accept_answer(answer(), now).has_value());
  return std::move(*made);
}

// One peer serves input after input; once a DTLS datagram has ended its handshake, the next input
// meets a fresh one, so that each input is judged on a connection that was alive.
Peer& peer() {
  static std::unique_ptr<Peer> p;
  if (!p || !p->alive()) p = make_peer();
  return *p;
}

}  // namespace
}  // namespace vemlar::stream::rtc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar::stream::rtc;
  static const Address viewer = *Address::parse("192.0.2.7:50000");
  std::span<const uint8_t> bytes(data, size);
  Peer& p = peer();
  bool dtls = classify(bytes) == Kind::Dtls;
  p.receive(std::chrono::steady_clock::now(), viewer, bytes);
  while (!std::holds_alternative<Instant>(p.poll_output())) {
  }
  // A datagram that is not DTLS never ends the connection; DTLS may fail its own handshake.
  if (!dtls) VEMLAR_CHECK(p.alive());

  if (size >= 4) {
    static SctpInbox inbox(4096);
    auto message =
        inbox.piece(static_cast<uint16_t>(data[0] % 4), data[1], data[2] & 1, bytes.subspan(3));
    if (message) VEMLAR_CHECK(message->data.size() <= 4096);
    (void)parse_channel_open(bytes);
  }
  return 0;
}
