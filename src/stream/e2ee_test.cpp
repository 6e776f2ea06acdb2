#include "stream/e2ee.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "stream/e2ee_labels.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace vemlar::stream::e2ee {
namespace {

using ::testing::ElementsAreArray;

Derived fixed(uint8_t seed) {
  Derived d;
  for (size_t i = 0; i < d.key.size(); ++i) d.key[i] = static_cast<uint8_t>(seed + i);
  for (size_t i = 0; i < d.prefix.size(); ++i) d.prefix[i] = static_cast<uint8_t>(seed * 3 + i);
  return d;
}

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Units, FindsThreeAndFourByteStartCodes) {
  // 00 00 00 01 is one 4-byte code at its first zero; leading junk belongs to no unit.
  const Bytes frame =
      bytes({0xAA, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5});
  EXPECT_THAT(units(frame), ElementsAreArray({Unit{1, 5, 8}, Unit{8, 11, 13}, Unit{13, 17, 20}}));
  EXPECT_TRUE(units(bytes({1, 2, 3, 4})).empty());
  EXPECT_TRUE(units({}).empty());
}

TEST(SealFrame, ParameterSetsAndSeiPassUnchangedAndUseNoCounter) {
  Sealer sealer(fixed(1));
  const Bytes frame = bytes({0,    0,    0,    1,    0x67, 0x42, 0xE0, 0x1F, 0, 0, 0,    1,
                             0x68, 0xCE, 0x3C, 0x80, 0,    0,    1,    0x06, 5, 1, 0xAA, 0x80});
  EXPECT_EQ(sealer.seal_frame(frame, 4).value(), frame);
  EXPECT_EQ(sealer.counter(), 0u);
  // No start code at all: nothing comes out and nothing is used.
  EXPECT_TRUE(sealer.seal_frame(bytes({0x65, 1, 2, 3}), 4).value().empty());
  EXPECT_EQ(sealer.counter(), 0u);
}

TEST(SealFrame, ShortSliceIsAllClearAndItsTailIsTagCounterAndLength) {
  Sealer sealer(fixed(2));
  const Bytes frame = bytes({0, 0, 0, 1, 0x65, 0x88, 0x84});  // header + 2 bytes: n = 3
  const Bytes sealed = sealer.seal_frame(frame, 4).value();
  ASSERT_GE(sealed.size(), 4u + 3 + 25 + 1);
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 7), frame);
  EXPECT_EQ(sealed.back(), 0x80);
  // Unescape the tail to read it: tag (16), counter 1, n 3.
  Bytes tail;
  unsigned zeros = 0;
  for (size_t i = 7; i + 1 < sealed.size(); ++i) {
    if (zeros >= 2 && sealed[i] == 3) {
      zeros = 0;
      continue;
    }
    tail.push_back(sealed[i]);
    zeros = sealed[i] == 0 ? zeros + 1 : 0;
  }
  ASSERT_EQ(tail.size(), 25u);
  EXPECT_EQ(Bytes(tail.begin() + 16, tail.end()), bytes({0, 0, 0, 0, 0, 0, 0, 1, 3}));
}

TEST(SealFrame, SlicesKeepStartCodeHeaderAndClearBytesAndDrawOneCounterEach) {
  Sealer sealer(fixed(3), 41);
  Bytes slice_a = bytes({0, 0, 0, 1, 0x65, 0xB8, 0x00, 0x04, 0x00});
  Bytes slice_b = bytes({0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04});
  for (int i = 0; i < 40; ++i) slice_a.push_back(static_cast<uint8_t>(i * 7));
  for (int i = 0; i < 20; ++i) slice_b.push_back(static_cast<uint8_t>(i));
  const Bytes sealed = sealer.seal_frame(cat({slice_a, slice_b}), 4).value();
  EXPECT_EQ(sealer.counter(), 43u);
  const auto found = units(sealed);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 9), Bytes(slice_a.begin(), slice_a.begin() + 9));
  EXPECT_EQ(Bytes(sealed.begin() + found[1].start, sealed.begin() + found[1].body + 5),
            Bytes(slice_b.begin(), slice_b.begin() + 8));
  EXPECT_EQ(sealed[found[0].end - 1], 0x80);
  EXPECT_EQ(sealed.back(), 0x80);
  // No start code inside a unit: escaping kept every 00 00 00/01/02 away.
  for (const Unit& u : found) {
    for (size_t i = u.body; i + 2 < u.end; ++i)
      EXPECT_FALSE(sealed[i] == 0 && sealed[i + 1] == 0 && sealed[i + 2] <= 2) << i;
  }
}

TEST(SealFrame, EscapesATailByteThatWouldFollowTwoClearZeros) {
  // Clear part 65 00 00: a first tail byte of 00..03 after it needs an 03 in front. The tail is
  // the tag here (no ciphertext), so seal until one begins that way.
  Sealer sealer(fixed(6));
  const Bytes frame = bytes({0, 0, 1, 0x65, 0, 0});
  bool seen = false;
  for (int i = 0; i < 5000 && !seen; ++i) {
    const Bytes sealed = sealer.seal_frame(frame, 4).value();
    ASSERT_EQ(Bytes(sealed.begin(), sealed.begin() + 6), frame);
    if (sealed[6] == 0x03 && sealed[7] <= 0x03)
      seen = true;
    else
      EXPECT_GT(sealed[6], 0x03) << i;  // never a raw 00..03 right after 00 00
  }
  EXPECT_TRUE(seen);
}

TEST(SealFrame, Errors) {
  Sealer at_max(fixed(4), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(at_max.seal_frame(bytes({0, 0, 1, 0x65, 1, 2, 3, 4, 5}), 4).error(),
            CryptoError::Counter);
  EXPECT_EQ(text(CryptoError::Counter), "counter");

  Sealer sealer(fixed(4));
  Bytes long_slice = bytes({0, 0, 1, 0x65});
  long_slice.resize(4 + 300, 0x11);
  EXPECT_EQ(sealer.seal_frame(long_slice, 255).error(), CryptoError::Prefix);
  EXPECT_EQ(sealer.counter(), 1u);  // the counter stays advanced
  EXPECT_TRUE(sealer.seal_frame(long_slice, 254).has_value());
}

TEST(SealJpeg, IsTheHeaderTheCounterAndTwentySevenBytesMoreThanThePicture) {
  Sealer sealer(fixed(5));
  const Bytes empty = sealer.seal_jpeg(0, {}).value();
  ASSERT_EQ(empty.size(), 27u);
  EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 11), bytes({'V', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  const Bytes picture(1000, 0xFF);
  EXPECT_EQ(sealer.seal_jpeg(2, picture).value().size(), 1027u);
  Sealer at_max(fixed(5), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(at_max.seal_jpeg(0, picture).error(), CryptoError::Counter);
}

class Envelopes : public ::testing::Test {
 protected:
  // The viewer's keys are the computer's with the directions swapped.
  ControlKeys computer{fixed(10), fixed(20)};
  ControlKeys viewer{fixed(20), fixed(10)};
};

TEST_F(Envelopes, OpenOnceInOrderAndTheEmptyMessageIsTwentyFourBytes) {
  const Bytes empty = viewer.seal({}).value();
  ASSERT_EQ(empty.size(), 24u);
  EXPECT_TRUE(computer.open(empty).value().empty());
  EXPECT_EQ(computer.open(empty).error(), CryptoError::Replayed);

  const Bytes message = bytes({'{', '}', 1, 2, 3});
  const Bytes sealed = viewer.seal(message).value();
  EXPECT_EQ(sealed.size(), message.size() + 24);
  EXPECT_EQ(computer.open(sealed).value(), message);
  EXPECT_EQ(computer.last_accepted(), 2u);
  EXPECT_EQ(viewer.open(computer.seal(message).value()).value(), message);
}

TEST_F(Envelopes, TamperedReplayedOrShortFailWithTheirTextAndChangeNothing) {
  ASSERT_TRUE(computer.open(viewer.seal(bytes({1})).value()).has_value());
  ASSERT_TRUE(computer.open(viewer.seal(bytes({2})).value()).has_value());
  const Bytes good = viewer.seal(bytes({'h', 'i', '!'})).value();  // counter 3

  struct Case {
    const char* name;
    Bytes envelope;
    CryptoError error;
  };
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const std::vector<Case> cases = {
      {"ciphertext byte", with(9, good[9] ^ 1), CryptoError::DidNotOpen},
      {"tag byte", with(good.size() - 1, good.back() ^ 0x40), CryptoError::DidNotOpen},
      {"counter raised", with(7, 9), CryptoError::DidNotOpen},
      {"counter lowered to last", with(7, 2), CryptoError::Replayed},
      {"counter below last", with(7, 1), CryptoError::Replayed},
      {"counter zero", with(7, 0), CryptoError::Replayed},
      {"23 bytes", Bytes(good.begin(), good.begin() + 23), CryptoError::ShortMessage},
      {"nothing", {}, CryptoError::ShortMessage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computer.open(c.envelope).error(), c.error) << c.name;
    EXPECT_EQ(computer.last_accepted(), 2u) << c.name;
  }
  EXPECT_EQ(computer.open(good).value(), bytes({'h', 'i', '!'}));
}

TEST(Errors, EveryTextIsFixed) {
  const std::vector<std::pair<CryptoError, std::string_view>> table = {
      {CryptoError::OpenSsl, "openssl"},    {CryptoError::NotAPoint, "not a P-256 point"},
      {CryptoError::ShortKey, "short key"}, {CryptoError::ShortSalt, "short salt"},
      {CryptoError::Counter, "counter"},    {CryptoError::Prefix, "prefix"},
      {CryptoError::BadUnit, "bad unit"},   {CryptoError::ShortMessage, "short message"},
      {CryptoError::Replayed, "replayed"},  {CryptoError::DidNotOpen, "did not open"},
  };
  for (const auto& [error, expected] : table) EXPECT_EQ(text(error), expected);
}

TEST(KeyPair, DeriveRefusesWhatIsNoP256Point) {
  const KeyPair own = KeyPair::generate().value();
  ASSERT_EQ(own.public_point().size(), 65u);
  EXPECT_EQ(own.public_point()[0], 0x04);
  Bytes random(64);
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 37 + 11);
  Bytes off_curve = own.public_point();
  off_curve[64] ^= 1;
  const std::vector<Bytes> bad = {random, {}, bytes({0}), off_curve};
  for (const Bytes& b : bad)
    EXPECT_EQ(own.derive(b, labels::kMediaKey, labels::kMediaPrefix).error(),
              CryptoError::NotAPoint);

  // Two computers' keys with the same viewer agree on nothing; one key pair always derives alike.
  const KeyPair viewer = KeyPair::generate().value();
  const Derived a =
      own.derive(viewer.public_point(), labels::kMediaKey, labels::kMediaPrefix).value();
  const Derived again =
      own.derive(viewer.public_point(), labels::kMediaKey, labels::kMediaPrefix).value();
  const Derived control =
      own.derive(viewer.public_point(), labels::kToViewerKey, labels::kToViewerPrefix).value();
  EXPECT_EQ(a.key, again.key);
  EXPECT_EQ(a.prefix, again.prefix);
  EXPECT_NE(a.key, control.key);
}

TEST(Hkdf, FirstExpandBlockMatchesRfc5869) {
  // RFC 5869 test case 3 (no salt, no info): PRK and the first 32 bytes of OKM.
  Bytes ikm(22, 0x0b);
  const auto prk = hmac(Bytes(32, 0), ikm).value();
  const Bytes want_prk = bytes({0x19, 0xef, 0x24, 0xa3, 0x2c, 0x71, 0x7b, 0x16, 0x7f, 0x33, 0xa9,
                                0x1d, 0x6f, 0x64, 0x8b, 0xdf, 0x96, 0x59, 0x67, 0x76, 0xaf, 0xdb,
                                0x63, 0x77, 0xac, 0x43, 0x4c, 0x1c, 0x29, 0x3c, 0xcb, 0x04});
  EXPECT_EQ(Bytes(prk.begin(), prk.end()), want_prk);
  const auto okm = hkdf_expand(prk, "").value();
  const Bytes want_okm = bytes({0x8d, 0xa4, 0xe7, 0x75, 0xa5, 0x63, 0xc1, 0x8f, 0x71, 0x5f, 0x80,
                                0x2a, 0x06, 0x3c, 0x5a, 0x31, 0xb8, 0xa1, 0x1f, 0x5c, 0x5e, 0xe1,
                                0x87, 0x9e, 0xc3, 0x45, 0x4e, 0x5f, 0x3c, 0x73, 0x8d, 0x2d});
  EXPECT_EQ(Bytes(okm.begin(), okm.end()), want_okm);
}

// The viewer's WebCrypto opener (run by Node) opens what this side seals, and seals envelopes that
// this side opens.
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 15]);
  }
  return out;
}
Bytes unhex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}
void run_opener(const std::string& command, const std::filesystem::path& dir) {
  test::Process node({"node", VEMLAR_OPENER_CLI, command, dir.string()});
  ASSERT_EQ(node.wait(), 0) << node.output();
}

TEST(WebCryptoOpener, OpensSlicesPicturesAndEnvelopesBothWays) {
  test::TempDir dir;
  run_opener("keygen", dir.path());
  const auto viewer = nlohmann::json::parse(read_all(dir.path() / "viewer.json"));
  const Bytes viewer_point = unhex(viewer["point"].get<std::string>());

  const KeyPair video_keys = KeyPair::generate().value();
  const KeyPair picture_keys = KeyPair::generate().value();
  Sealer video(video_keys.derive(viewer_point, labels::kMediaKey, labels::kMediaPrefix).value());
  Sealer pictures(
      picture_keys.derive(viewer_point, labels::kMediaKey, labels::kMediaPrefix).value());
  ControlKeys control(
      video_keys.derive(viewer_point, labels::kToComputerKey, labels::kToComputerPrefix).value(),
      video_keys.derive(viewer_point, labels::kToViewerKey, labels::kToViewerPrefix).value());

  // Slices that need escaping (zeros in the clear part and body), a short one, SPS/PPS/SEI.
  Bytes idr = bytes({0, 0, 0, 1, 0x65, 0, 0, 0, 0});
  for (int i = 0; i < 300; ++i) idr.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0 : i));
  const std::vector<Bytes> frames = {
      cat({bytes({0,    0,    0,    1, 0x67, 0x42, 0xE0, 0x1F, 0, 0, 0,    1,   0x68,
                  0xCE, 0x3C, 0x80, 0, 0,    0,    1,    0x06, 5, 1, 0xAA, 0x80}),
           idr}),
      bytes({0, 0, 0, 1, 0x41, 0x9A}),
      cat({bytes({0, 0, 1, 0x41, 0x9A, 1, 2, 3, 4, 5, 6}),
           bytes({0, 0, 1, 0x41, 0x9B, 0, 0, 3, 9})}),
  };
  const std::vector<Bytes> pictures_plain = {{}, Bytes(5000, 0xD8)};
  const std::vector<Bytes> messages = {{}, bytes({'{', '"', 't', '"', ':', '"', 'p', '"', '}'})};

  nlohmann::json sealed = {{"computer_point", hex(video_keys.public_point())},
                           {"picture_point", hex(picture_keys.public_point())},
                           {"frames", nlohmann::json::array()},
                           {"pictures", nlohmann::json::array()},
                           {"envelopes", nlohmann::json::array()},
                           {"to_computer", nlohmann::json::array()}};
  for (const Bytes& f : frames) sealed["frames"].push_back(hex(video.seal_frame(f, 4).value()));
  for (size_t i = 0; i < pictures_plain.size(); ++i) {
    const Bytes s = pictures.seal_jpeg(static_cast<uint8_t>(i + 1), pictures_plain[i]).value();
    EXPECT_EQ(s.size(), pictures_plain[i].size() + 27);
    sealed["pictures"].push_back({{"screen", i + 1}, {"sealed", hex(s)}});
  }
  for (const Bytes& m : messages) {
    const Bytes s = control.seal(m).value();
    EXPECT_EQ(s.size(), m.size() + 24);
    sealed["envelopes"].push_back(hex(s));
    sealed["to_computer"].push_back(hex(m));
  }
  std::ofstream(dir.path() / "sealed.json") << sealed.dump();
  run_opener("open", dir.path());

  const auto opened = nlohmann::json::parse(read_all(dir.path() / "opened.json"));
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(unhex(opened["frames"][i].get<std::string>()), frames[i]) << i;
  EXPECT_EQ(opened["counters"], nlohmann::json::parse(R"([["1"],["2"],["3","4"]])"));
  for (size_t i = 0; i < pictures_plain.size(); ++i)
    EXPECT_EQ(unhex(opened["pictures"][i].get<std::string>()), pictures_plain[i]);
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(unhex(opened["opened_envelopes"][i].get<std::string>()), messages[i]);
  EXPECT_TRUE(opened["replay_refused"].get<bool>());
  for (size_t i = 0; i < messages.size(); ++i) {
    const Bytes envelope = unhex(opened["envelopes"][i].get<std::string>());
    EXPECT_EQ(control.open(envelope).value(), messages[i]);
    EXPECT_EQ(control.open(envelope).error(), CryptoError::Replayed);
  }
}

}  // namespace
}  // namespace vemlar::stream::e2ee
