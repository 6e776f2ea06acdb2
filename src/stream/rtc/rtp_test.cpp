#include "stream/rtc/rtp.h"

#include <gtest/gtest.h>

namespace vemlar::stream::rtc {
namespace {

Bytes nal(uint8_t header, size_t size, uint8_t fill = 0x11) {
  Bytes n(size, fill);
  n[0] = header;
  return n;
}

Bytes annex_b(const std::vector<Bytes>& units) {
  Bytes out;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i % 2 == 0) out.push_back(0);  // 4- and 3-byte start codes both
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), units[i].begin(), units[i].end());
  }
  return out;
}

TEST(H264Packets, KeyFrameGoesAsStapAThenFragments) {
  Bytes sps = nal(0x67, 12), pps = nal(0x68, 4), idr = nal(0x65, 3000, 0x22);
  auto payloads = rtp::packetize_h264(annex_b({sps, pps, idr}));
  ASSERT_EQ(payloads.size(), 4u);  // STAP-A, then 3000 bytes in three fragments
  EXPECT_EQ(payloads[0][0] & 0x1F, 24);
  for (size_t i = 1; i < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i][0] & 0x1F, 28);
    EXPECT_LE(payloads[i].size(), rtp::kMaxPayload);
  }
  EXPECT_EQ(payloads[1][1], 0x80 | 5);  // start bit
  EXPECT_EQ(payloads[3][1], 0x40 | 5);  // end bit
  auto units = rtp::depacketize_h264(payloads);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, (std::vector<Bytes>{sps, pps, idr}));
}

TEST(H264Packets, SizesAtTheLimit) {
  struct Case {
    size_t size;
    size_t packets;
  };
  for (Case c : {Case{1, 1}, Case{1200, 1}, Case{1201, 2}, Case{2397, 2}, Case{2398, 3}}) {
    Bytes unit = nal(0x41, c.size);
    auto payloads = rtp::packetize_h264(annex_b({unit}));
    EXPECT_EQ(payloads.size(), c.packets) << c.size;
    for (const auto& p : payloads) EXPECT_LE(p.size(), rtp::kMaxPayload) << c.size;
    auto units = rtp::depacketize_h264(payloads);
    ASSERT_TRUE(units) << c.size;
    EXPECT_EQ(*units, std::vector<Bytes>{unit}) << c.size;
  }
  EXPECT_TRUE(rtp::packetize_h264(Bytes{}).empty());
  EXPECT_TRUE(rtp::packetize_h264(Bytes{0, 0, 0, 1}).empty());
}

TEST(RtpHeader, CarriesTheTransportWideSequence) {
  rtp::Header h{true, 96, 65535, 90'000, 0xDEADBEEF, 3, 777};
  Bytes p = rtp::write_packet(h, Bytes{1, 2, 3});
  size_t offset = 0;
  auto back = rtp::read_header(p, 3, &offset);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->marker);
  EXPECT_EQ(back->sequence, 65535);
  EXPECT_EQ(back->ssrc, 0xDEADBEEF);
  EXPECT_EQ(back->twcc_sequence, 777);
  EXPECT_EQ(offset, p.size() - 3);
  EXPECT_EQ(classify(p), Kind::Rtp);
}

TEST(RtpHeader, AsksForNoPlayoutDelayBesideTheTransportWideSequence) {
  struct Case {
    std::optional<uint8_t> twcc;
    Bytes extension;  // from the profile on
  };
  const Case cases[] = {
      {3, {0xBE, 0xDE, 0, 2, 0x31, 0x03, 0x09, 0x52, 0, 0, 0, 0}},
      {std::nullopt, {0xBE, 0xDE, 0, 1, 0x52, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    rtp::Header h{false, 96, 1, 90'000, 1, c.twcc, 777};
    h.playout_delay_id = 5;
    Bytes p = rtp::write_packet(h, Bytes{1, 2, 3});
    EXPECT_EQ(p[0], 0x90);
    EXPECT_EQ(Bytes(p.begin() + 12, p.end() - 3), c.extension);
    size_t offset = 0;
    auto back = rtp::read_header(p, 3, &offset);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->twcc_id, c.twcc);
    EXPECT_EQ(offset, p.size() - 3);
  }
}

TEST(Demux, SortsDatagramsByTheirFirstByte) {
  struct Case {
    Bytes bytes;
    Kind kind;
  };
  Bytes stun(20, 0);
  stun[0] = 0x01;
  Bytes dtls(13, 0);
  dtls[0] = 22;
  Bytes rtcp = rtcp::pli(1, 2);
  const Case cases[] = {{stun, Kind::Stun},
                        {dtls, Kind::Dtls},
                        {rtcp, Kind::Rtcp},
                        {Bytes{}, Kind::Other},
                        {Bytes{64, 0, 0, 4}, Kind::Other},
                        {Bytes(19, 0), Kind::Other},
                        {Bytes{200}, Kind::Other}};
  for (const Case& c : cases) EXPECT_EQ(classify(c.bytes), c.kind) << int(c.bytes.size());
}

TEST(Rtcp, ReadsTheFeedbackWeActOn) {
  Bytes compound = rtcp::pli(9, 111);
  for (const Bytes& part :
       {rtcp::fir(9, 222, 1), rtcp::nack(9, 111, {10}), rtcp::remb(9, 1'234'567, {111})})
    compound.insert(compound.end(), part.begin(), part.end());
  // A NACK whose bitmask asks for 11 and 13 as well.
  Bytes masked = rtcp::nack(9, 111, {20});
  masked[14] = 0;
  masked[15] = 0b101;
  compound.insert(compound.end(), masked.begin(), masked.end());

  auto fb = rtcp::parse(compound);
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->key_frame_ssrcs, (std::vector<uint32_t>{111, 222}));
  ASSERT_EQ(fb->nacks.size(), 2u);
  EXPECT_EQ(fb->nacks[0].sequences, std::vector<uint16_t>{10});
  EXPECT_EQ(fb->nacks[1].sequences, (std::vector<uint16_t>{20, 21, 23}));
  ASSERT_TRUE(fb->remb_bps);
  EXPECT_NEAR(static_cast<double>(*fb->remb_bps), 1'234'567.0, 8.0);
}

TEST(Rtcp, TransportWideFeedbackRoundTrips) {
  std::vector<std::optional<int64_t>> arrivals = {
      64'000 * 10 + 250, std::nullopt, 64'000 * 10 + 500, 64'000 * 10 + 100'000,
      64'000 * 10 + 90'000};  // a late one, then one that arrived before it
  Bytes packet = rtcp::twcc(9, 111, 65534, 64'000 * 10, 7, arrivals);
  auto fb = rtcp::parse(packet);
  ASSERT_TRUE(fb);
  ASSERT_EQ(fb->twcc.size(), 1u);
  const auto& t = fb->twcc[0];
  EXPECT_EQ(t.feedback_count, 7);
  ASSERT_EQ(t.packets.size(), arrivals.size());
  EXPECT_EQ(t.packets[0].sequence, 65534);
  EXPECT_EQ(t.packets[2].sequence, 0);  // wraps
  for (size_t i = 0; i < arrivals.size(); ++i) EXPECT_EQ(t.packets[i].arrival_us, arrivals[i]) << i;
}

TEST(Rtcp, DropsAPacketThatDoesNotHangTogether) {
  Bytes good = rtcp::nack(9, 111, {1, 2});
  std::vector<Bytes> bad = {Bytes{}, Bytes(good.begin(), good.end() - 4),
                            Bytes{0x81, 205, 0, 9, 0, 0, 0, 0}};
  Bytes twcc = rtcp::twcc(9, 111, 1, 0, 0, {int64_t{250}, int64_t{500}});
  twcc.resize(twcc.size() - 4);
  twcc[3] = static_cast<uint8_t>(twcc[3] - 1);  // consistent length, deltas cut off
  bad.push_back(twcc);
  Bytes version = good;
  version[0] = 0x41;
  bad.push_back(version);
  for (const Bytes& b : bad) EXPECT_FALSE(rtcp::parse(b)) << b.size();
  Bytes sr = rtcp::sender_report(5, 1, 2, 3, 4);
  EXPECT_TRUE(rtcp::parse(sr));
  EXPECT_EQ(sr.size(), 28u);
}

}  // namespace
}  // namespace vemlar::stream::rtc
