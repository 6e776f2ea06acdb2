#include "stream/rtc/stun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

namespace vemlar::stream::rtc::stun {
namespace {

using ::testing::ElementsAre;

Bytes hex(std::string_view text) {
  Bytes out;
  int nibble = -1;
  for (const char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

const TransactionId kVectorId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// The published STUN test vectors (RFC 5769), byte for byte.
const Bytes kSampleRequest =
    hex("00010058 2112a442 b7e7a701 bc34d686 fa87dfae"
        "80220010 5354554e 20746573 7420636c 69656e74"
        "00240004 6e0001ff"
        "80290008 932ff9b1 51263b36"
        "00060009 6576746a 3a683676 59202020"
        "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
        "80280004 e57a3bcf");
const Bytes kSampleIpv4Response =
    hex("0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200008 0001a147 e112a643"
        "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
        "80280004 c07d4c96");
const Bytes kSampleIpv6Response =
    hex("01010048 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
        "00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
        "80280004 c8fb0b4c");
const Bytes kSampleLongTermRequest =
    hex("00010060 2112a442 78ad3433 c6ad72c0 29da412e"
        "00060012 e3839ee3 8388e383 aae38383 e382afe3 82b90000"
        "0015001c 662f2f34 39396b39 35346436 4f4c3334 6f4c3946 53547679 36347341"
        "0014000b 6578616d 706c652e 6f726700"
        "00080014 f6702465 6dd64a3e 02b8e071 2e85c9a2 8ca89666");

TEST(StunVectors, SampleRequestDecodesAndAuthenticatesWithTheShortTermKey) {
  const auto m = decode(kSampleRequest);
  ASSERT_TRUE(m) << text(m.error());
  EXPECT_EQ(m->method, Method::Binding);
  EXPECT_EQ(m->klass, Class::Request);
  EXPECT_EQ(m->id, kVectorId);
  EXPECT_EQ(m->text(attr::kSoftware), "STUN test client");
  EXPECT_EQ(m->u32(attr::kPriority), 0x6e0001ffu);
  EXPECT_EQ(m->u64(attr::kIceControlled), 0x932ff9b151263b36u);
  EXPECT_EQ(m->text(attr::kUsername), "evtj:h6vY");
  EXPECT_TRUE(check_integrity(kSampleRequest, short_term_key("VOkJxbRl1RmTxUk/WvJxBt")));
  EXPECT_FALSE(check_integrity(kSampleRequest, short_term_key("VOkJxbRl1RmTxUk/WvJxBu")));
}

TEST(StunVectors, SampleResponsesGiveTheMappedAddress) {
  const auto key = short_term_key("VOkJxbRl1RmTxUk/WvJxBt");
  const auto v4 = decode(kSampleIpv4Response);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->klass, Class::Success);
  EXPECT_EQ(v4->text(attr::kSoftware), "test vector");
  EXPECT_EQ(v4->xor_address(attr::kXorMappedAddress), Address::parse("192.0.2.1:32853"));
  EXPECT_TRUE(check_integrity(kSampleIpv4Response, key));

  const auto v6 = decode(kSampleIpv6Response);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->xor_address(attr::kXorMappedAddress),
            Address::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
  EXPECT_TRUE(check_integrity(kSampleIpv6Response, key));
}

TEST(StunVectors, LongTermRequestAuthenticatesWithTheMd5Key) {
  const auto m = decode(kSampleLongTermRequest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(attr::kRealm), "example.org");
  EXPECT_EQ(m->text(attr::kNonce), "f//499k954d6OL34oL9FSTvy64sA");
  const std::string user = "\u30DE\u30C8\u30EA\u30C3\u30AF\u30B9";
  EXPECT_EQ(m->text(attr::kUsername), user);
  // The password after SASLprep; we take credentials as given.
  EXPECT_TRUE(
      check_integrity(kSampleLongTermRequest, long_term_key(user, "example.org", "TheMatrIX")));
  EXPECT_FALSE(
      check_integrity(kSampleLongTermRequest, long_term_key(user, "example.org", "TheMatrix")));
}

TEST(StunVectors, OurEncodingOfTheSampleRequestMatchesUpToPadding) {
  auto m = Message::make(Method::Binding, Class::Request, kVectorId);
  m.add_text(attr::kSoftware, "STUN test client")
      .add_u32(attr::kPriority, 0x6e0001ff)
      .add_u64(attr::kIceControlled, 0x932ff9b151263b36u)
      .add_text(attr::kUsername, "evtj:h6vY");
  const auto key = short_term_key("VOkJxbRl1RmTxUk/WvJxBt");
  const Bytes ours = encode(m, key, true);
  ASSERT_EQ(ours.size(), kSampleRequest.size());
  // The vector pads USERNAME with spaces, we with zeros; everything up to that padding agrees.
  constexpr size_t kUpToPadding = 20 + 20 + 8 + 12 + 4 + 9;
  EXPECT_EQ(Bytes(ours.begin(), ours.begin() + kUpToPadding),
            Bytes(kSampleRequest.begin(), kSampleRequest.begin() + kUpToPadding));
  EXPECT_TRUE(decode(ours)) << "our fingerprint checks";
  EXPECT_TRUE(check_integrity(ours, key));
}

TEST(StunCodec, MessageTypeCarriesMethodAndClass) {
  struct Case {
    Method method;
    Class klass;
    uint16_t wire;
  };
  const Case cases[] = {
      {Method::Binding, Class::Request, 0x0001},
      {Method::Binding, Class::Success, 0x0101},
      {Method::Binding, Class::Error, 0x0111},
      {Method::Binding, Class::Indication, 0x0011},
      {Method::Allocate, Class::Request, 0x0003},
      {Method::Allocate, Class::Error, 0x0113},
      {Method::Refresh, Class::Success, 0x0104},
      {Method::Send, Class::Indication, 0x0016},
      {Method::Data, Class::Indication, 0x0017},
      {Method::CreatePermission, Class::Request, 0x0008},
      {Method::ChannelBind, Class::Success, 0x0109},
  };
  for (const Case& c : cases) {
    const Bytes wire = encode(Message::make(c.method, c.klass, kVectorId));
    ASSERT_EQ(wire.size(), kHeaderSize);
    EXPECT_EQ((wire[0] << 8) | wire[1], c.wire);
    const auto back = decode(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->method, c.method);
    EXPECT_EQ(back->klass, c.klass);
  }
}

TEST(StunCodec, EveryAttributeRoundTrips) {
  const TransactionId id = new_transaction_id();
  auto m = Message::make(Method::Allocate, Class::Error, id);
  m.add_text(attr::kUsername, "user:name")
      .add_u32(attr::kPriority, 0x7e7f00ff)
      .add_flag(attr::kUseCandidate)
      .add_u64(attr::kIceControlling, 0x0102030405060708u)
      .add_u64(attr::kIceControlled, 0x1112131415161718u)
      .add_error(438, "Stale Nonce")
      .add_u32(attr::kLifetime, 600)
      .add_xor_address(attr::kXorPeerAddress, *Address::parse("10.1.2.3:40000"))
      .add_xor_address(attr::kXorRelayedAddress, *Address::parse("[fe80::1:2]:65535"))
      .add_xor_address(attr::kXorMappedAddress, *Address::parse("0.0.0.0:0"))
      .add(attr::kData, bytes_of("hello"))
      .add_text(attr::kRealm, "vemlar.test")
      .add_text(attr::kNonce, "abcdef")
      .add_requested_transport()
      .add_channel_number(0x4001);
  const Bytes key = long_term_key("u", "r", "p");
  const Bytes wire = encode(m, key, true);
  EXPECT_EQ(wire.size() % 4, 0u);

  const auto back = decode(wire);
  ASSERT_TRUE(back) << text(back.error());
  EXPECT_TRUE(check_integrity(wire, key));
  EXPECT_EQ(back->attributes.back().type, attr::kFingerprint);
  EXPECT_EQ(back->attributes[back->attributes.size() - 2].type, attr::kMessageIntegrity);
  EXPECT_EQ(back->text(attr::kUsername), "user:name");
  EXPECT_EQ(back->u32(attr::kPriority), 0x7e7f00ffu);
  EXPECT_TRUE(back->has(attr::kUseCandidate));
  EXPECT_EQ(back->u64(attr::kIceControlling), 0x0102030405060708u);
  EXPECT_EQ(back->u64(attr::kIceControlled), 0x1112131415161718u);
  EXPECT_EQ(back->error(), (ErrorCode{438, "Stale Nonce"}));
  EXPECT_EQ(back->u32(attr::kLifetime), 600u);
  EXPECT_EQ(back->xor_address(attr::kXorPeerAddress), Address::parse("10.1.2.3:40000"));
  EXPECT_EQ(back->xor_address(attr::kXorRelayedAddress), Address::parse("[fe80::1:2]:65535"));
  EXPECT_EQ(back->xor_address(attr::kXorMappedAddress), Address::parse("0.0.0.0:0"));
  ASSERT_TRUE(back->data());
  EXPECT_EQ(Bytes(back->data()->begin(), back->data()->end()), bytes_of("hello"));
  EXPECT_EQ(back->text(attr::kRealm), "vemlar.test");
  EXPECT_EQ(back->text(attr::kNonce), "abcdef");
  EXPECT_EQ(back->requested_transport(), kTransportUdp);
  EXPECT_EQ(back->channel_number(), 0x4001);

  // Encoding the decoded message again, with the same key, gives the same bytes.
  EXPECT_EQ(encode(*back, key, true), wire);
}

TEST(StunCodec, TamperingIsCaught) {
  auto m = Message::make(Method::Binding, Class::Request, kVectorId);
  m.add_text(attr::kUsername, "a:b");
  const Bytes key = bytes_of("secret");

  Bytes with_fingerprint = encode(m, key, true);
  with_fingerprint[kHeaderSize + 5] ^= 1;  // inside USERNAME
  EXPECT_EQ(decode(with_fingerprint).error(), StunError::BadFingerprint);

  Bytes integrity_only = encode(m, key);
  EXPECT_TRUE(check_integrity(integrity_only, key));
  integrity_only[kHeaderSize + 5] ^= 1;
  ASSERT_TRUE(decode(integrity_only));
  EXPECT_FALSE(check_integrity(integrity_only, key));
  EXPECT_FALSE(check_integrity(encode(m), key)) << "no MESSAGE-INTEGRITY at all";
}

TEST(StunCodec, AttributesAfterIntegrityAreIgnored) {
  auto m = Message::make(Method::Binding, Class::Success, kVectorId);
  m.add_text(attr::kUsername, "a:b");
  Bytes wire = encode(m, bytes_of("k"));
  // Append an unprotected attribute and fix the length, as an attacker on the path could.
  const Bytes extra = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 1, 2, 3, 4};
  wire.insert(wire.end(), extra.begin(), extra.end());
  wire[3] = static_cast<uint8_t>(wire.size() - kHeaderSize);
  const auto back = decode(wire);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->has(attr::kXorMappedAddress));
  EXPECT_TRUE(check_integrity(wire, bytes_of("k")));
}

TEST(StunCodec, MalformedMessagesAreRefused) {
  const Bytes good = encode(
      Message::make(Method::Binding, Class::Request, kVectorId).add_text(attr::kUsername, "abcd"));
  struct Case {
    const char* name;
    Bytes bytes;
    StunError error;
  };
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"19 bytes", Bytes(good.begin(), good.begin() + 19), StunError::TooShort},
      {"top bits set", with(0, 0x40), StunError::NotStun},
      {"wrong cookie", with(4, 0x22), StunError::NotStun},
      {"length not a multiple of four", with(3, 7), StunError::BadLength},
      {"length past the end", with(3, 12), StunError::BadLength},
      {"attribute longer than the message", with(23, 9), StunError::BadAttribute},
      {"integrity of the wrong size",
       hex("00010014 2112a442 b7e7a701 bc34d686 fa87dfae 00080010 00000000 00000000 00000000 "
           "00000000"),
       StunError::BadAttribute},
      {"fingerprint not last",
       hex("00010010 2112a442 b7e7a701 bc34d686 fa87dfae 80280004 00000000 00250000 00250000"),
       StunError::BadAttribute},
  };
  for (const Case& c : cases) {
    const auto m = decode(c.bytes);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error(), c.error) << c.name;
  }
  // Readers refuse values of the wrong shape rather than read past them.
  auto odd = Message::make(Method::Binding, Class::Success, kVectorId);
  odd.add(attr::kXorMappedAddress, hex("0001a147e112a6"))
      .add(attr::kPriority, hex("010203"))
      .add(attr::kErrorCode, hex("00000201"))
      .add(attr::kChannelNumber, hex("4000"));
  const auto back = decode(encode(odd));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->xor_address(attr::kXorMappedAddress));
  EXPECT_FALSE(back->u32(attr::kPriority));
  EXPECT_FALSE(back->error()) << "class 2 is not an error class";
  EXPECT_FALSE(back->channel_number());
}

TEST(StunCodec, DemultiplexingTests) {
  EXPECT_TRUE(looks_like_stun(kSampleRequest));
  EXPECT_FALSE(looks_like_stun(Bytes(kSampleRequest.begin(), kSampleRequest.begin() + 19)));
  EXPECT_FALSE(looks_like_stun(hex("16fefd00 00000000 00000000 00000000 00000000")));  // DTLS
  EXPECT_FALSE(looks_like_channel_data(kSampleRequest));
  EXPECT_TRUE(looks_like_channel_data(encode_channel_data(0x4000, {})));
  EXPECT_FALSE(looks_like_channel_data(hex("50000000")));
}

TEST(ChannelData, PaddingOnlyWhereAsked) {
  const Bytes payload = bytes_of("abcde");
  const Bytes tcp = encode_channel_data(0x4ABC, payload);
  EXPECT_THAT(tcp, ElementsAre(0x4A, 0xBC, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0));
  EXPECT_EQ(encode_channel_data(0x4ABC, payload, false).size(), 9u);
  const auto back = decode_channel_data(tcp);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channel, 0x4ABC);
  EXPECT_EQ(Bytes(back->data.begin(), back->data.end()), payload);
  EXPECT_FALSE(decode_channel_data(hex("40000006 616263")));  // says 6, carries 3
}

TEST(StreamFramer, CutsMixedMessagesFedByteByByte) {
  const Bytes channel = encode_channel_data(0x4001, bytes_of("xyz"));  // 4 + 3 + 1 padding
  Bytes stream = kSampleIpv4Response;
  stream.insert(stream.end(), channel.begin(), channel.end());
  stream.insert(stream.end(), kSampleRequest.begin(), kSampleRequest.end());

  StreamFramer framer;
  std::vector<Bytes> out;
  for (const uint8_t b : stream) {
    framer.feed(ByteView(&b, 1));
    while (auto m = framer.next()) out.push_back(*m);
  }
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], kSampleIpv4Response);
  EXPECT_EQ(out[1], Bytes(channel.begin(), channel.begin() + 7)) << "padding is not handed on";
  EXPECT_EQ(out[2], kSampleRequest);
  EXPECT_EQ(framer.buffered(), 0u);
  EXPECT_EQ(framer.status(), StreamFramer::Status::Ok);

  // Several messages in one read come out one by one.
  StreamFramer whole;
  whole.feed(stream);
  int count = 0;
  while (whole.next()) ++count;
  EXPECT_EQ(count, 3);
}

TEST(StreamFramer, GarbageBreaksTheStreamForGood) {
  for (const Bytes& bad : {hex("80000000"), hex("50000000"), hex("0001 0003 2112a442"),
                           hex("0001 0000 deadbeef 00000000 00000000 00000000")}) {
    StreamFramer framer;
    framer.feed(bad);
    EXPECT_FALSE(framer.next());
    EXPECT_EQ(framer.status(), StreamFramer::Status::Broken);
    framer.feed(kSampleRequest);
    EXPECT_FALSE(framer.next()) << "nothing after a break";
  }
}

TEST(AddressText, ParsesAndPrints) {
  const auto v4 = Address::parse("127.0.0.1:3478");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->to_string(), "127.0.0.1:3478");
  const auto v6 = Address::parse("[::1]:443");
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->is_v4());
  EXPECT_EQ(v6->to_string(), "[::1]:443");
  for (const char* bad : {"", "127.0.0.1", "::1:443", "[127.0.0.1]:1", "1.2.3.4:65536", "1.2.3.4:x",
                          "[::1]443", "host:80"}) {
    EXPECT_FALSE(Address::parse(bad)) << bad;
  }
  sockaddr_storage ss{};
  (void)v6->to_sockaddr(ss);
  EXPECT_EQ(Address::from_sockaddr(reinterpret_cast<const sockaddr*>(&ss)), v6);
}

}  // namespace
}  // namespace vemlar::stream::rtc::stun
