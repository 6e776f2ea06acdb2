#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stream/rtc/dtls.h"
#include "stream/rtc/ice.h"
#include "stream/rtc/rtp.h"
#include "stream/rtc/sctp.h"
#include "stream/rtc/sdp.h"
#include "stream/rtc/srtp.h"
#include "stream/rtc/stun.h"

// For tests only.
namespace vemlar::stream::rtc::scripted {

// The viewer, scripted from our own pieces: it answers as a browser does, answers our checks,
// is the DTLS client and opens what we send.
struct Viewer {
  Address address = *Address::parse("192.0.2.7:50000");
  std::string ufrag = "WXYZ", pwd = "pppppppppppppppppppppp";
  std::shared_ptr<Certificate> cert = Certificate::generate();
  std::unique_ptr<Dtls> dtls;
  std::unique_ptr<SrtpSession> srtp;
  std::unique_ptr<Sctp> sctp;
  bool answer_checks = true;
  bool sctp_started = false;
  std::vector<Bytes> rtp;  // decrypted, in arrival order
  std::vector<Bytes> rtp_sealed;
  std::vector<Bytes> out;  // datagrams to the peer
  std::vector<SctpMessage> messages;

  std::string media(std::string_view mid, bool with_candidate, uint16_t port = 9) const {
    std::string m =
        "m=video " + std::to_string(port) + " UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n";
    m += "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:" + pwd + "\r\n";
    m += "a=fingerprint:sha-256 " + cert->fingerprint() + "\r\n";
    m += "a=mid:" + std::string(mid) + "\r\na=extmap:3 " + std::string(sdp::kTwccUri) + "\r\n";
    m += "a=recvonly\r\na=rtcp-mux\r\na=rtpmap:96 H264/90000\r\n";
    m += "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";
    if (with_candidate)
      m += "a=candidate:1 1 udp 2122260223 " + address.ip_string() + " " +
           std::to_string(address.port) + " typ host\r\n";
    return m;
  }
  std::string answer(std::string_view setup = "active", uint16_t d1_port = 9) const {
    std::string text =
        "v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE d0 d1\r\n";
    text += media("d0", true) + "a=setup:" + std::string(setup) + "\r\n";
    text += media("d1", false, d1_port) + "a=setup:" + std::string(setup) + "\r\n";
    return text;
  }
  std::string data_channel_offer() const {
    std::string text =
        "v=0\r\no=- 7 3 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE d0 d1 2\r\n";
    text += media("d0", true) + "a=setup:actpass\r\n" + media("d1", false) + "a=setup:actpass\r\n";
    text += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
    text += "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:" + pwd + "\r\n";
    text += "a=fingerprint:sha-256 " + cert->fingerprint() + "\r\na=setup:actpass\r\n";
    text += "a=mid:2\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
    return text;
  }

  void handle(const Transmit& t, const std::string& peer_fingerprint) {
    if (t.to != address) return;
    switch (classify(t.bytes)) {
      case Kind::Stun: {
        auto m = stun::decode(t.bytes);
        if (!m || m->klass != stun::Class::Request || !answer_checks) return;
        if (!stun::check_integrity(t.bytes, stun::short_term_key(pwd))) return;
        auto r = stun::Message::make(stun::Method::Binding, stun::Class::Success, m->id);
        r.add_xor_address(stun::attr::kXorMappedAddress, address);
        out.push_back(stun::encode(r, stun::short_term_key(pwd), true));
        if (!dtls) {
          dtls = Dtls::make(cert, false, peer_fingerprint);
          dtls->start();
        }
        break;
      }
      case Kind::Dtls:
        dtls->receive(t.bytes);
        if (sctp)
          for (auto& p : dtls->take_received()) sctp->receive(p);
        break;
      case Kind::Rtp:
        rtp_sealed.push_back(t.bytes);
        if (srtp)
          if (auto plain = srtp->unprotect_rtp(t.bytes)) rtp.push_back(*plain);
        break;
      default:
        break;
    }
    settle();
  }
  void settle() {
    if (!dtls) return;
    if (dtls->state() == Dtls::State::Connected && !srtp) {
      auto keys = dtls->srtp_keys();
      srtp = SrtpSession::make(keys->profile, keys->local, keys->remote);
    }
    if (sctp) {
      if (!sctp_started && dtls->state() == Dtls::State::Connected) {
        sctp_started = true;
        sctp->connect();
      }
      for (auto& p : sctp->take_packets()) dtls->write(p);
      for (auto& e : sctp->take_events())
        if (e.kind == Sctp::Event::Kind::Message) messages.push_back(e.message);
    }
    for (auto& d : dtls->take_datagrams()) out.push_back(std::move(d));
  }
  void send_rtcp(const Bytes& plain) { out.push_back(*srtp->protect_rtcp(plain)); }
};

}  // namespace vemlar::stream::rtc::scripted
