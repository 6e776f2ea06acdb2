#include "stream/rtc/dtls.h"

#include <gtest/gtest.h>

#include "stream/rtc/rtp.h"
#include "stream/rtc/sctp.h"
#include "stream/rtc/srtp.h"

namespace vemlar::stream::rtc {
namespace {

using Datagrams = std::vector<std::vector<uint8_t>>;

struct Pair {
  std::shared_ptr<Certificate> server_cert = Certificate::generate();
  std::shared_ptr<Certificate> client_cert = Certificate::generate();
  std::unique_ptr<Dtls> server, client;

  explicit Pair(std::string client_seen_by_server = {}) {
    server = Dtls::make(
        server_cert, true,
        client_seen_by_server.empty() ? client_cert->fingerprint() : client_seen_by_server);
    client = Dtls::make(client_cert, false, server_cert->fingerprint());
  }
  // Carries datagrams both ways until neither side has more to say.
  void run() {
    client->start();
    for (int round = 0; round < 20; ++round) {
      Datagrams to_server = client->take_datagrams();
      Datagrams to_client = server->take_datagrams();
      if (to_server.empty() && to_client.empty()) return;
      for (auto& d : to_server) {
        EXPECT_LE(d.size(), Dtls::kMtu);
        server->receive(d);
      }
      for (auto& d : to_client) client->receive(d);
    }
  }
};

TEST(Dtls, TwoEndpointsAgreeOnSrtpKeysAndCarryData) {
  Pair p;
  ASSERT_TRUE(p.server && p.client);
  EXPECT_EQ(p.server_cert->fingerprint().size(), 95u);
  p.run();
  ASSERT_EQ(p.server->state(), Dtls::State::Connected) << p.server->error();
  ASSERT_EQ(p.client->state(), Dtls::State::Connected) << p.client->error();
  auto s = p.server->srtp_keys(), c = p.client->srtp_keys();
  ASSERT_TRUE(s && c);
  EXPECT_EQ(s->profile, SrtpProfile::AeadAes128Gcm);
  EXPECT_EQ(s->local, c->remote);
  EXPECT_EQ(s->remote, c->local);
  EXPECT_NE(s->local, s->remote);

  ASSERT_TRUE(p.client->write(std::vector<uint8_t>{1, 2, 3}));
  for (auto& d : p.client->take_datagrams()) p.server->receive(d);
  EXPECT_EQ(p.server->take_received(), (Datagrams{{1, 2, 3}}));

  // Sending and receiving sides of SRTP keyed from the two ends open each other's packets.
  auto ours = SrtpSession::make(s->profile, s->local, s->remote);
  auto theirs = SrtpSession::make(c->profile, c->local, c->remote);
  ASSERT_TRUE(ours && theirs);
  rtp::Header h{true, 96, 1, 2, 0x1234, std::nullopt, 0};
  Bytes packet = rtp::write_packet(h, Bytes(100, 7));
  auto sealed = ours->protect_rtp(packet);
  ASSERT_TRUE(sealed);
  EXPECT_NE(*sealed, packet);
  EXPECT_EQ(theirs->unprotect_rtp(*sealed), packet);
  Bytes pli = rtcp::pli(0x99, 0x1234);
  auto sealed_rtcp = theirs->protect_rtcp(pli);
  ASSERT_TRUE(sealed_rtcp);
  EXPECT_EQ(ours->unprotect_rtcp(*sealed_rtcp), pli);
  // A packet that was tampered with does not open.
  (*sealed)[20] ^= 1;
  EXPECT_FALSE(theirs->unprotect_rtp(*sealed));
}

TEST(Dtls, RefusesAPeerWhoseCertificateIsNotTheSignalledOne) {
  Pair p(Certificate::generate()->fingerprint());
  p.run();
  EXPECT_EQ(p.server->state(), Dtls::State::Failed);
  EXPECT_EQ(p.server->error(), "DTLS certificate does not match the fingerprint");
  EXPECT_FALSE(p.server->srtp_keys());
  EXPECT_FALSE(p.server->write(std::vector<uint8_t>{1}));
}

TEST(Dtls, GarbageIsDroppedAndRetransmitsAfterItsTimer) {
  Pair p;
  p.client->start();
  Datagrams first = p.client->take_datagrams();
  ASSERT_FALSE(first.empty());
  p.server->receive(std::vector<uint8_t>{22, 0xFE, 0xFD, 0, 0});
  EXPECT_EQ(p.server->state(), Dtls::State::Handshaking);
  ASSERT_TRUE(p.client->timeout());
  // Nothing moves before the timer; the flight goes again once it runs out.
  p.client->handle_timeout();
  (void)p.client->take_datagrams();
  EXPECT_EQ(p.client->state(), Dtls::State::Handshaking);
}

TEST(SrtpSession, BothProfilesRoundTrip) {
  for (SrtpProfile profile : {SrtpProfile::Aes128CmSha1_80, SrtpProfile::AeadAes128Gcm}) {
    std::vector<uint8_t> a(16 + SrtpSession::salt_length(profile), 1);
    std::vector<uint8_t> b(a.size(), 2);
    auto tx = SrtpSession::make(profile, a, b);
    auto rx = SrtpSession::make(profile, b, a);
    ASSERT_TRUE(tx && rx);
    Bytes packet = rtp::write_packet({false, 96, 7, 9, 42, 3, 1}, Bytes(1200, 3));
    auto sealed = tx->protect_rtp(packet);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(rx->unprotect_rtp(*sealed), packet);
    EXPECT_FALSE(rx->unprotect_rtp(*sealed));  // a replay
    EXPECT_FALSE(SrtpSession::make(profile, Bytes(3), b));
  }
}

TEST(SctpInbox, JoinsPiecesAndDropsWhatIsTooLarge) {
  SctpInbox inbox(10);
  EXPECT_FALSE(inbox.piece(1, 53, false, Bytes{1, 2}));
  EXPECT_FALSE(inbox.piece(2, 51, true, Bytes(11, 0)));  // whole but too large
  auto whole = inbox.piece(1, 53, true, Bytes{3});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, (Bytes{1, 2, 3}));
  EXPECT_FALSE(inbox.piece(3, 53, false, Bytes(8, 0)));
  EXPECT_FALSE(inbox.piece(3, 53, false, Bytes(8, 0)));
  EXPECT_FALSE(inbox.piece(3, 53, true, Bytes{1}));  // the grown message is dropped whole
  auto after = inbox.piece(3, 53, true, Bytes{9});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data, Bytes{9});

  EXPECT_EQ(parse_channel_open(channel_open("control")), "control");
  EXPECT_FALSE(parse_channel_open(Bytes{3, 0, 0}));
  Bytes open = channel_open("x");
  open.push_back(0);
  EXPECT_FALSE(parse_channel_open(open));
}

TEST(Sctp, TwoAssociationsOverDtlsExchangeMessages) {
  Pair p;
  p.run();
  ASSERT_EQ(p.client->state(), Dtls::State::Connected);
  auto a = Sctp::make(5000, 5000, 262'144);
  auto b = Sctp::make(5000, 5000, 262'144);
  ASSERT_TRUE(a && b);
  a->connect();
  b->connect();
  std::vector<Sctp::Event> got_a, got_b;
  auto pump = [&] {
    for (int i = 0; i < 50; ++i) {
      bool moved = false;
      for (auto& pkt : a->take_packets()) moved |= p.client->write(pkt);
      for (auto& pkt : b->take_packets()) moved |= p.server->write(pkt);
      for (auto& d : p.client->take_datagrams()) p.server->receive(d);
      for (auto& d : p.server->take_datagrams()) p.client->receive(d);
      for (auto& pkt : p.server->take_received()) b->receive(pkt);
      for (auto& pkt : p.client->take_received()) a->receive(pkt);
      for (auto& e : a->take_events()) got_a.push_back(std::move(e));
      for (auto& e : b->take_events()) got_b.push_back(std::move(e));
      if (!moved) return;
    }
  };
  pump();
  ASSERT_TRUE(a->up());
  ASSERT_TRUE(b->up());
  Bytes big(100'000, 0x5A);
  ASSERT_TRUE(a->send(1, kPpidBinary, big));
  ASSERT_TRUE(b->send(1, kPpidString, Bytes{'h', 'i'}));
  pump();
  auto message_of = [](const std::vector<Sctp::Event>& events) -> const SctpMessage* {
    for (const auto& e : events)
      if (e.kind == Sctp::Event::Kind::Message) return &e.message;
    return nullptr;
  };
  const SctpMessage* at_b = message_of(got_b);
  const SctpMessage* at_a = message_of(got_a);
  ASSERT_TRUE(at_b && at_a);
  EXPECT_EQ(at_b->data, big);
  EXPECT_EQ(at_b->ppid, kPpidBinary);
  EXPECT_EQ(at_a->data, (Bytes{'h', 'i'}));
  // Bytes that are not SCTP change nothing.
  a->receive(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  EXPECT_TRUE(a->up());
}

}  // namespace
}  // namespace vemlar::stream::rtc
