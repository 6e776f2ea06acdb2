#include "stream/rtc/peer.h"

#include <gtest/gtest.h>

#include "stream/rtc/rtp.h"
#include "stream/rtc/scripted_viewer.h"

namespace vemlar::stream::rtc {
namespace {

using namespace std::chrono_literals;
using scripted::Viewer;

struct Session {
  Instant now = Instant{} + 1000h;
  Viewer viewer;
  std::unique_ptr<Peer> peer;
  std::vector<PeerEvent> events;

  explicit Session(std::vector<std::string> tracks = {"d0", "d1"}) {
    PeerConfig config;
    config.track_ids = std::move(tracks);
    config.candidate.address = *Address::parse("127.0.0.1:40000");
    auto made = Peer::make(std::move(config), now);
    EXPECT_TRUE(made);
    peer = std::move(*made);
  }
  // Moves everything both ways; time runs on to each deadline, at most `budget` in all.
  void pump(std::chrono::milliseconds budget = 200ms) {
    Instant until = now + budget;
    for (int i = 0; i < 100'000; ++i) {
      Output o = peer->poll_output();
      if (auto* t = std::get_if<Transmit>(&o)) {
        viewer.handle(*t, peer->fingerprint());
        continue;
      }
      if (auto* e = std::get_if<PeerEvent>(&o)) {
        events.push_back(std::move(*e));
        continue;
      }
      if (!viewer.out.empty()) {
        for (auto& d : std::exchange(viewer.out, {})) peer->receive(now, viewer.address, d);
        continue;
      }
      Instant next = std::get<Instant>(o);
      if (next > until) return;
      now = std::max(now, next);
      peer->handle_timeout(now);
    }
  }
  template <typename E>
  std::vector<E> seen() const {
    std::vector<E> found;
    for (const auto& e : events)
      if (auto* x = std::get_if<E>(&e)) found.push_back(*x);
    return found;
  }
  void connect() {
    ASSERT_TRUE(peer->accept_answer(viewer.answer(), now));
    pump();
    ASSERT_EQ(seen<peer_event::Connected>().size(), 1u);
  }
};

Bytes key_frame() {
  Bytes au;
  for (auto [type, size] : {std::pair{0x67, 10}, {0x68, 4}, {0x65, 5000}}) {
    au.insert(au.end(), {0, 0, 0, 1});
    Bytes nal(static_cast<size_t>(size), static_cast<uint8_t>(size));
    nal[0] = static_cast<uint8_t>(type);
    au.insert(au.end(), nal.begin(), nal.end());
  }
  return au;
}

TEST(Peer, ConnectsAndSendsFramesTheViewerCanReassemble) {
  Session s;
  EXPECT_EQ(s.peer->mids(), (std::vector<std::string>{"d0", "d1"}));
  EXPECT_FALSE(s.peer->write_frame(0, 96, key_frame(), 0, {}, s.now));  // not yet connected
  s.connect();
  ASSERT_EQ(s.peer->payload_types(1), std::vector<uint8_t>{96});
  ASSERT_TRUE(
      s.peer->write_frame(1, 96, key_frame(), 9000, std::chrono::system_clock::now(), s.now));
  s.pump();
  std::vector<Bytes> payloads;
  for (const Bytes& p : s.viewer.rtp) {
    size_t offset = 0;
    auto h = rtp::read_header(p, 3, &offset);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->ssrc, s.peer->ssrc(1));
    EXPECT_EQ(h->timestamp, 9000u);
    EXPECT_TRUE(h->twcc_id);
    EXPECT_EQ(h->marker, payloads.size() == 5);
    payloads.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(offset), p.end());
  }
  ASSERT_EQ(payloads.size(), 6u);  // STAP-A and five fragments
  auto units = rtp::depacketize_h264(payloads);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->size(), 3u);
  EXPECT_EQ((*units)[2].size(), 5000u);
  EXPECT_FALSE(s.peer->write_frame(0, 97, key_frame(), 0, {}, s.now));
  EXPECT_EQ(s.peer->write_frame(5, 96, key_frame(), 0, {}, s.now).error(), "no writer");
}

TEST(Peer, ActsOnTheViewersFeedback) {
  Session s;
  s.connect();
  ASSERT_TRUE(s.peer->write_frame(0, 96, key_frame(), 0, std::chrono::system_clock::now(), s.now));
  s.pump();
  ASSERT_EQ(s.viewer.rtp_sealed.size(), 6u);
  uint32_t viewer_ssrc = 1;
  auto first = rtp::read_header(s.viewer.rtp[0], 3);
  auto last = rtp::read_header(s.viewer.rtp[5], 3);

  Bytes compound = rtcp::pli(viewer_ssrc, s.peer->ssrc(1));
  for (const Bytes& part :
       {rtcp::pli(viewer_ssrc, 12345), rtcp::nack(viewer_ssrc, s.peer->ssrc(0), {first->sequence}),
        rtcp::remb(viewer_ssrc, 900'000, {s.peer->ssrc(0)})})
    compound.insert(compound.end(), part.begin(), part.end());
  s.viewer.send_rtcp(compound);
  std::vector<std::optional<int64_t>> arrivals(6, std::nullopt);
  arrivals[0] = 1000;
  s.viewer.send_rtcp(
      rtcp::twcc(viewer_ssrc, s.peer->ssrc(0), first->twcc_sequence, 0, 0, arrivals));
  s.pump();

  auto keys = s.seen<peer_event::KeyframeRequest>();
  ASSERT_EQ(keys.size(), 1u);  // the unknown source asks for nothing
  EXPECT_EQ(keys[0].mid, "d1");
  // The NACKed packet goes out again exactly as it went the first time.
  ASSERT_EQ(s.viewer.rtp_sealed.size(), 7u);
  EXPECT_EQ(s.viewer.rtp_sealed[6], s.viewer.rtp_sealed[0]);
  auto estimates = s.seen<peer_event::Estimate>();
  ASSERT_EQ(estimates.size(), 2u);
  EXPECT_FALSE(estimates[0].transport_wide);
  EXPECT_EQ(estimates[0].bits_per_second, 900'000);
  EXPECT_TRUE(estimates[1].transport_wide);
  EXPECT_GT(estimates[1].bits_per_second, 0);
  EXPECT_EQ(last->twcc_sequence, static_cast<uint16_t>(first->twcc_sequence + 5));
}

TEST(Peer, OpensTheDataChannelAfterTheViewersOfferWithoutARestart) {
  Session s;
  s.connect();
  s.viewer.sctp = Sctp::make(5000, 5000, 262'144);
  auto answer = s.peer->accept_offer(s.viewer.data_channel_offer(), s.now);
  ASSERT_TRUE(answer) << answer.error();
  auto parsed = sdp::parse(*answer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->setup, sdp::Setup::Passive);  // still the DTLS server
  ASSERT_EQ(parsed->media.size(), 3u);
  EXPECT_EQ(parsed->media[2].mid, "2");

  s.peer->open_channel(1, "control");
  s.viewer.settle();
  s.pump();
  auto open = s.seen<peer_event::ChannelOpen>();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].label, "control");
  EXPECT_EQ(open[0].id, 1);
  EXPECT_TRUE(s.peer->send_channel(1, Bytes{'t', 'o'}));
  EXPECT_FALSE(s.peer->send_channel(3, Bytes{'x'}));  // no such channel
  ASSERT_TRUE(s.viewer.sctp->send(1, kPpidString, Bytes{'h', 'i'}));
  s.viewer.settle();
  s.pump();
  auto data = s.seen<peer_event::ChannelData>();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].data, (Bytes{'h', 'i'}));
  EXPECT_FALSE(data[0].binary);
  ASSERT_EQ(s.viewer.messages.size(), 1u);
  EXPECT_EQ(s.viewer.messages[0].data, (Bytes{'t', 'o'}));
  EXPECT_EQ(s.viewer.messages[0].ppid, kPpidBinary);
  EXPECT_EQ(s.seen<peer_event::Connected>().size(), 1u);

  // Changed ICE credentials would be a restart, which we do not do.
  std::string restart = s.viewer.data_channel_offer();
  for (size_t at; (at = restart.find("a=ice-ufrag:WXYZ")) != std::string::npos;)
    restart.replace(at, 16, "a=ice-ufrag:ABCD");
  EXPECT_EQ(s.peer->accept_offer(restart, s.now).error(), "an ICE restart is not supported");
}

// A file goes out in pieces of 16 KiB sealed into envelopes, up to about 1 MiB unacknowledged:
// the channel takes a whole window before the viewer has acknowledged any of it.
TEST(Peer, BuffersAFileWindowOfMessagesTheViewerHasNotTakenYet) {
  Session s;
  s.connect();
  s.viewer.sctp = Sctp::make(5000, 5000, 262'144);
  ASSERT_TRUE(s.peer->accept_offer(s.viewer.data_channel_offer(), s.now));
  s.peer->open_channel(1, "control");
  s.viewer.settle();
  s.pump();
  ASSERT_EQ(s.seen<peer_event::ChannelOpen>().size(), 1u);

  constexpr size_t kEnvelope = 1 + 16'384 + 24;
  constexpr int kWindow = 66;  // 1 MiB of pieces, one more, and an envelope's worth to spare
  for (int i = 0; i < kWindow; ++i) {
    ASSERT_TRUE(s.peer->send_channel(1, Bytes(kEnvelope, static_cast<uint8_t>(i)))) << i;
  }
  for (int i = 0; i < 200 && s.viewer.messages.size() < kWindow; ++i) {
    s.viewer.settle();
    s.pump();
  }
  ASSERT_EQ(s.viewer.messages.size(), static_cast<size_t>(kWindow));
  for (int i = 0; i < kWindow; ++i) {
    EXPECT_EQ(s.viewer.messages[i].data, Bytes(kEnvelope, static_cast<uint8_t>(i)));
  }
}

TEST(Peer, RefusesAnswersThatDoNotFit) {
  Viewer v;
  struct Case {
    std::string answer;
    std::string error;
  };
  std::string one_section = v.answer();
  one_section.erase(one_section.find("m=video", one_section.find("m=video") + 1));
  std::string reordered = v.answer();
  reordered.replace(reordered.find("a=mid:d0"), 8, "a=mid:dX");
  const Case cases[] = {
      {"hello", "not SDP"},
      {one_section, "the answer does not match the offer"},
      {reordered, "the answer does not match the offer"},
      {v.answer("actpass"), "the answer leaves the DTLS role open"},
  };
  for (const Case& c : cases) {
    Session s;
    auto r = s.peer->accept_answer(c.answer, s.now);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(Peer::make(PeerConfig{}, Instant{}).error(), "no tracks");
}

TEST(Peer, ASectionTheViewerRefusedHasNoWriter) {
  Session s;
  ASSERT_TRUE(s.peer->accept_answer(s.viewer.answer("active", 0), s.now));
  s.pump();
  EXPECT_TRUE(s.peer->payload_types(0));
  EXPECT_FALSE(s.peer->payload_types(1));
}

TEST(Peer, LosesTheConnectionWhenConsentRunsOut) {
  Session s;
  s.connect();
  s.pump(20s);
  EXPECT_TRUE(s.seen<peer_event::Disconnected>().empty());  // consent renewed meanwhile
  // Consent lasts 30 s from the last answer, which came at most 6 s ago.
  s.viewer.answer_checks = false;
  s.pump(23s);
  EXPECT_TRUE(s.seen<peer_event::Disconnected>().empty());
  s.pump(8s);
  EXPECT_EQ(s.seen<peer_event::Disconnected>().size(), 1u);
}

TEST(Peer, IsTheDtlsClientWhenTheViewerIsPassive) {
  Session s;
  ASSERT_TRUE(s.peer->accept_answer(s.viewer.answer("passive"), s.now));
  // The scripted viewer only plays the client; the peer's ClientHello is what matters here.
  bool hello = false;
  for (int i = 0; i < 100 && !hello; ++i) {
    Output o = s.peer->poll_output();
    if (auto* t = std::get_if<Transmit>(&o)) {
      if (classify(t->bytes) == Kind::Dtls) hello = true;
      if (classify(t->bytes) == Kind::Stun) s.viewer.handle(*t, s.peer->fingerprint());
    } else if (std::holds_alternative<Instant>(o)) {
      for (auto& d : std::exchange(s.viewer.out, {}))
        if (classify(d) == Kind::Stun) s.peer->receive(s.now, s.viewer.address, d);
      s.now = std::max(s.now, std::get<Instant>(o));
      s.peer->handle_timeout(s.now);
    }
  }
  EXPECT_TRUE(hello);
}

TEST(Peer, DropsWhatComesFromStrangersOrIsNotOurs) {
  Session s;
  s.connect();
  Address stranger = *Address::parse("198.51.100.9:1234");
  Bytes dtls(40, 0);
  dtls[0] = 23;
  s.peer->receive(s.now, stranger, dtls);
  s.peer->receive(s.now, s.viewer.address, dtls);  // a record that does not decrypt
  s.peer->receive(s.now, s.viewer.address, Bytes{0x80, 0xC9, 0, 1, 0, 0, 0, 0});  // no auth tag
  s.peer->receive(s.now, s.viewer.address, Bytes(5, 0xFF));
  s.pump();
  EXPECT_TRUE(s.peer->alive());
  ASSERT_TRUE(s.peer->write_frame(0, 96, key_frame(), 0, std::chrono::system_clock::now(), s.now));
  s.pump();
  EXPECT_EQ(s.viewer.rtp.size(), 6u);
}

TEST(Peer, DisconnectClosesDtlsTowardsTheViewer) {
  Session s;
  s.connect();
  s.peer->disconnect();
  EXPECT_FALSE(s.peer->alive());
  s.pump();
  EXPECT_EQ(s.viewer.dtls->state(), Dtls::State::Closed);
}

}  // namespace
}  // namespace vemlar::stream::rtc
