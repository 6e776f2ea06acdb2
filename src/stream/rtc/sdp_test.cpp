#include "stream/rtc/sdp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vemlar::stream::rtc::sdp {
namespace {

Local two_tracks() {
  Local local;
  local.session_id = 42;
  local.ice_ufrag = "abcd";
  local.ice_pwd = "0123456789012345678901";
  local.fingerprint = std::string(95, 'A');
  for (size_t i = 2; i < 95; i += 3) local.fingerprint[i] = ':';
  local.candidate.priority = 2130706431;
  local.candidate.address = *Address::parse("127.0.0.1:40000");
  local.track_ids = {"d0", "d1"};
  local.ssrcs = {111, 222};
  return local;
}

// What a browser answers to our offer, trimmed to what we read.
std::string browser_answer(std::string_view extra_candidates = "") {
  std::string fp(95, 'b');
  for (size_t i = 2; i < 95; i += 3) fp[i] = ':';
  std::string media;
  for (std::string_view mid : {"d0", "d1"}) {
    media += "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\n";
    media += "a=ice-ufrag:WXYZ\r\na=ice-pwd:pppppppppppppppppppppp\r\n";
    media += "a=fingerprint:sha-256 " + fp + "\r\na=setup:active\r\n";
    media += "a=mid:" + std::string(mid) + "\r\n";
    media += "a=extmap:3 " + std::string(kTwccUri) + "\r\na=recvonly\r\n";
    media += "a=rtpmap:96 H264/90000\r\n";
    media += "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";
    media += "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n";
    if (mid == "d0") {
      media += "a=candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host\r\n";
      media += std::string(extra_candidates);
    }
  }
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE d0 d1\r\n" + media;
}

TEST(Sdp, OfferHasOneSendOnlyH264SectionPerTrackWithOneCandidate) {
  std::string offer = write_offer(two_tracks());
  auto parsed = parse(offer);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->media.size(), 2u);
  EXPECT_EQ(parsed->bundle, (std::vector<std::string>{"d0", "d1"}));
  for (size_t i = 0; i < 2; ++i) {
    const Media& m = parsed->media[i];
    EXPECT_EQ(m.mid, i == 0 ? "d0" : "d1");
    EXPECT_EQ(m.direction, Direction::SendOnly);
    ASSERT_EQ(m.codecs.size(), 1u);
    EXPECT_EQ(m.codecs[0].name, "H264");
    EXPECT_EQ(m.h264_payload_types(), std::vector<uint8_t>{96});
    EXPECT_EQ(m.twcc_id, 3);
  }
  EXPECT_NE(offer.find("a=msid:vemlar d0\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=msid:vemlar d1\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=setup:actpass"), std::string::npos);
  EXPECT_NE(offer.find("a=rtcp-mux"), std::string::npos);
  // The one candidate, repeated in each bundled section.
  ASSERT_EQ(parsed->candidates.size(), 2u);
  EXPECT_EQ(parsed->candidates[0].address.to_string(), "127.0.0.1:40000");
  EXPECT_EQ(parsed->candidates[0].type, "host");
}

TEST(Sdp, ReadsTheBrowsersAnswer) {
  auto answer = parse(browser_answer());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->ice_ufrag, "WXYZ");
  EXPECT_EQ(answer->setup, Setup::Active);
  EXPECT_EQ(answer->fingerprint.substr(0, 5), "BB:BB");
  EXPECT_EQ(answer->media[1].h264_payload_types(), std::vector<uint8_t>{96});
  ASSERT_EQ(answer->candidates.size(), 1u);
  EXPECT_EQ(answer->candidates[0].address.to_string(), "192.0.2.7:50000");
}

TEST(Sdp, RefusesWhatIsNotAUsableDescription) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::string no_fp = browser_answer();
  for (size_t at; (at = no_fp.find("a=fingerprint")) != std::string::npos;)
    no_fp.erase(at, no_fp.find('\n', at) - at + 1);
  std::string no_ice = browser_answer();
  for (size_t at; (at = no_ice.find("a=ice-pwd")) != std::string::npos;)
    no_ice.erase(at, no_ice.find('\n', at) - at + 1);
  const Case cases[] = {
      {"", "not SDP"},
      {"{\"type\":\"answer\"}", "not SDP"},
      {"v=0\r\nm=video\r\n", "SDP line 2 is malformed"},
      {"v=0\r\nxyz\r\n", "SDP line 2 is malformed"},
      {no_fp, "SDP has no fingerprint"},
      {no_ice, "SDP has no ICE credentials"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(Sdp, AnswerCandidatesKeepLiteralAddressesInLineOrder) {
  std::string text =
      "v=0\n"
      "a=candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host\n"
      "a=candidate:2 1 udp 2122260223 0c3f1c2e-1a2b.local 50001 typ host\n"
      "a=candidate:3 1 udp 2122260223 2001:db8::1 50002 typ host\r\n"
      "a=candidate:4 1 udp 2122260223\n"
      "a=Candidate:5 1 udp 1 198.51.100.1 1 typ host\n"
      "a=candidate:6 1 udp 1 192.0.2.7 9 typ srflx raddr 0.0.0.0 rport 0\r\n";
  std::vector<std::string> got;
  for (const Address& a : answer_candidates(text)) got.push_back(a.ip_string());
  EXPECT_EQ(got, (std::vector<std::string>{"192.0.2.7", "2001:db8::1", "192.0.2.7"}));
  EXPECT_TRUE(answer_candidates("v=0\r\n").empty());
}

TEST(Sdp, AnswersTheViewersOfferThatAddsADataChannelWithTheSameTransport) {
  Local local = two_tracks();
  std::string offer = browser_answer();
  // The viewer's later offer: the same video sections plus a data channel.
  offer += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
  offer += "a=mid:2\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
  offer.replace(offer.find("BUNDLE d0 d1"), 12, "BUNDLE d0 d1 2");
  auto parsed = parse(offer);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->media.size(), 3u);
  EXPECT_EQ(parsed->media[2].sctp_port, 5000);

  auto answer = write_answer(local, *parsed, Setup::Passive);
  ASSERT_TRUE(answer) << answer.error();
  auto back = parse(*answer);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->bundle, (std::vector<std::string>{"d0", "d1", "2"}));
  EXPECT_EQ(back->ice_ufrag, local.ice_ufrag);
  EXPECT_EQ(back->fingerprint, local.fingerprint);
  EXPECT_EQ(back->setup, Setup::Passive);
  EXPECT_EQ(back->media[2].kind, "application");
  EXPECT_GE(back->media[2].max_message_size.value_or(0), 262'144u);

  // Nothing to accept, or a media id that would not go back as it came, is no offer to answer.
  for (std::string_view odd : {"a=mid:d0\r\n", "a=mid:d1\r\n"}) {
    std::string text = offer;
    text.replace(text.find(odd), odd.size(), "a=mid:d\x01\r\n");
    auto o = parse(text);
    ASSERT_TRUE(o);
    EXPECT_EQ(write_answer(local, *o, Setup::Passive).error(),
              "offer has a media section without a usable id");
  }
  auto only_audio = parse(
      "v=0\r\na=ice-ufrag:WXYZ\r\na=ice-pwd:pppppppppppppppppppppp\r\na=fingerprint:sha-256 " +
      local.fingerprint + "\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\n");
  ASSERT_TRUE(only_audio) << only_audio.error();
  EXPECT_EQ(write_answer(local, *only_audio, Setup::Passive).error(),
            "offer has nothing we can answer");

  // A video section we never offered cannot be answered.
  std::string stranger = offer;
  stranger.replace(stranger.find("a=mid:d1"), 8, "a=mid:d9");
  auto strange = parse(stranger);
  ASSERT_TRUE(strange);
  EXPECT_FALSE(write_answer(local, *strange, Setup::Passive));
}

std::string seed(const char* name) {
  std::ifstream in(std::string(VEMLAR_RTC_SEEDS) + "/sdp_seeds/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What Debian's chromium offered when its page added the "control" channel to our session.
TEST(Sdp, AnswersChromiumsChannelOfferWithH264AndTheDataChannel) {
  auto offer = parse(seed("chromium-channel-offer.sdp"));
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_EQ(offer->media.size(), 3u);
  EXPECT_EQ(offer->media[0].h264_payload_types().front(), 96);
  EXPECT_EQ(offer->media[2].kind, "application");
  EXPECT_EQ(offer->media[2].sctp_port, 5000);
  EXPECT_EQ(offer->candidates.size(), 1u);  // the TCP candidate takes no part
  auto answer = write_answer(two_tracks(), *offer, Setup::Passive);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find("a=group:BUNDLE d0 d1 0\r\n"), std::string::npos);
  EXPECT_NE(answer->find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"), std::string::npos);
  auto chromium_answer = parse(seed("chromium-answer.sdp"));
  ASSERT_TRUE(chromium_answer) << chromium_answer.error();
  EXPECT_EQ(chromium_answer->setup, Setup::Active);
  EXPECT_EQ(chromium_answer->media[1].twcc_id, 3);
}

TEST(Sdp, OffersNoPlayoutDelayAndKeepsWhatTheViewerAccepted) {
  const std::string line = "a=extmap:5 " + std::string(kPlayoutDelayUri) + "\r\n";
  auto offer = parse(write_offer(two_tracks()));
  ASSERT_TRUE(offer) << offer.error();
  for (const Media& m : offer->media) EXPECT_EQ(m.playout_delay_id, 5);

  std::string accepted = browser_answer();
  for (size_t at = 0; (at = accepted.find("a=recvonly", at)) != std::string::npos;
       at += line.size() + 1)
    accepted.insert(at, line);
  auto answer = parse(accepted);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->media[1].playout_delay_id, 5);
  EXPECT_EQ(answer->media[1].twcc_id, 3);
  auto without = parse(browser_answer());
  ASSERT_TRUE(without) << without.error();
  EXPECT_FALSE(without->media[0].playout_delay_id);

  // A renegotiation answers with the extension only where the viewer's offer has it.
  auto channel_offer = parse(seed("chromium-channel-offer.sdp"));
  ASSERT_TRUE(channel_offer) << channel_offer.error();
  auto plain = write_answer(two_tracks(), *channel_offer, Setup::Passive);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->find(kPlayoutDelayUri), std::string::npos);
  channel_offer->media[0].playout_delay_id = 9;
  auto echoed = write_answer(two_tracks(), *channel_offer, Setup::Passive);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_NE(echoed->find("a=extmap:9 " + std::string(kPlayoutDelayUri)), std::string::npos);
}

}  // namespace
}  // namespace vemlar::stream::rtc::sdp
