#include "stream/rtc/ice.h"

#include <gtest/gtest.h>

namespace vemlar::stream::rtc {
namespace {

using namespace std::chrono_literals;

const std::string kViewerPwd = "pppppppppppppppppppppp";

struct Checks {
  Instant now = Instant{} + 1000h;
  Ice ice{Ice::Config{"ours", "0123456789012345678901", 2130706431, 1000}};

  std::vector<uint8_t> viewer_check(std::string_view pwd,
                                    std::optional<uint64_t> controlling = {}) {
    auto m = stun::Message::make(stun::Method::Binding, stun::Class::Request,
                                 stun::new_transaction_id());
    m.add_text(stun::attr::kUsername, "ours:WXYZ");
    m.add_u32(stun::attr::kPriority, 1845501695);
    if (controlling)
      m.add_u64(stun::attr::kIceControlling, *controlling);
    else
      m.add_u64(stun::attr::kIceControlled, 7);
    return stun::encode(m, stun::short_term_key(pwd), true);
  }
  std::vector<uint8_t> success_for(const Transmit& check) {
    auto request = stun::decode(check.bytes);
    auto m = stun::Message::make(stun::Method::Binding, stun::Class::Success, request->id);
    m.add_xor_address(stun::attr::kXorMappedAddress, check.to);
    return stun::encode(m, stun::short_term_key(kViewerPwd), true);
  }
};

TEST(Ice, APathOnlyTheViewersCheckShowsIsCheckedNominatedAndSelected) {
  Checks c;
  c.ice.set_remote("WXYZ", kViewerPwd, {}, c.now);  // an answer without candidates
  EXPECT_FALSE(c.ice.next_timeout());
  Address hidden = *Address::parse("198.51.100.4:6000");
  c.ice.receive(c.now, hidden, c.viewer_check("0123456789012345678901"));
  auto out = c.ice.take_transmits();
  ASSERT_EQ(out.size(), 2u);  // our answer, then our triggered check
  EXPECT_EQ(out[0].to, hidden);
  auto answer = stun::decode(out[0].bytes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->klass, stun::Class::Success);
  EXPECT_EQ(answer->xor_address(stun::attr::kXorMappedAddress), hidden);
  EXPECT_TRUE(stun::check_integrity(out[0].bytes, stun::short_term_key("0123456789012345678901")));
  auto check = stun::decode(out[1].bytes);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->text(stun::attr::kUsername), "WXYZ:ours");
  EXPECT_TRUE(check->has(stun::attr::kIceControlling));
  EXPECT_FALSE(check->has(stun::attr::kUseCandidate));
  EXPECT_TRUE(c.ice.knows(hidden));

  c.ice.receive(c.now, hidden, c.success_for(out[1]));
  auto nomination = c.ice.take_transmits();
  ASSERT_EQ(nomination.size(), 1u);
  EXPECT_TRUE(stun::decode(nomination[0].bytes)->has(stun::attr::kUseCandidate));
  EXPECT_EQ(c.ice.state(), Ice::State::Checking);
  // An answer from elsewhere does not count.
  c.ice.receive(c.now, *Address::parse("198.51.100.5:6000"), c.success_for(nomination[0]));
  EXPECT_FALSE(c.ice.selected());
  c.ice.receive(c.now, hidden, c.success_for(nomination[0]));
  EXPECT_EQ(c.ice.state(), Ice::State::Connected);
  EXPECT_EQ(c.ice.selected(), hidden);
}

TEST(Ice, IgnoresChecksThatAreNotTheViewers) {
  Checks c;
  c.ice.set_remote("WXYZ", kViewerPwd, {}, c.now);
  Address from = *Address::parse("198.51.100.4:6000");
  c.ice.receive(c.now, from, c.viewer_check("wrong password, wrong key"));
  c.ice.receive(c.now, from, std::vector<uint8_t>(20, 0));
  EXPECT_TRUE(c.ice.take_transmits().empty());
  EXPECT_FALSE(c.ice.knows(from));
  // A viewer that also thinks it controls loses to our larger tiebreaker.
  c.ice.receive(c.now, from, c.viewer_check("0123456789012345678901", 5));
  auto out = c.ice.take_transmits();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(stun::decode(out[0].bytes)->error()->code, 487);
}

TEST(Ice, GivesUpOnAPairThatNeverAnswers) {
  Checks c;
  sdp::Candidate candidate;
  candidate.address = *Address::parse("192.0.2.7:50000");
  candidate.priority = 2122260223;
  c.ice.set_remote("WXYZ", kViewerPwd, {candidate}, c.now);
  int sent = 0;
  while (auto at = c.ice.next_timeout()) {
    c.now = *at;
    c.ice.handle_timeout(c.now);
    sent += static_cast<int>(c.ice.take_transmits().size());
    ASSERT_LT(sent, 100);
  }
  EXPECT_EQ(sent, Ice::kAttempts);
  EXPECT_FALSE(c.ice.selected());
}

}  // namespace
}  // namespace vemlar::stream::rtc
