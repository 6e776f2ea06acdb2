#include "stream/rtc/turn.h"

#include <gtest/gtest.h>

#include <functional>

namespace vemlar::stream::rtc {
namespace {

using namespace std::chrono_literals;
using stun::Class;
using stun::Method;
namespace attr = stun::attr;

const Address kLocal = *Address::parse("127.0.0.1:50000");
const Address kServer = *Address::parse("127.0.0.1:443");
const Address kRelayed = *Address::parse("203.0.113.7:49152");
const Address kPeer = *Address::parse("198.51.100.2:40000");

stun::Bytes bytes_of(std::string_view s) { return stun::Bytes(s.begin(), s.end()); }

// The server's side of the conversation, written by hand: each test says what it answers.
struct Harness {
  Harness() : client_(TurnConfig{"alice", "secret", 600s, 10s, true}) {}

  // The client's next message, which must be there.
  stun::Message take() {
    auto raw = client_.poll_transmit();
    EXPECT_TRUE(raw) << "nothing to send";
    if (!raw) return {};
    last_raw_ = *raw;
    auto m = stun::decode(*raw);
    EXPECT_TRUE(m) << "not STUN";
    return m ? *m : stun::Message{};
  }

  void answer(const stun::Message& request, Class klass,
              const std::function<void(stun::Message&)>& add = {}, bool sign = true) {
    auto reply = stun::Message::make(request.method, klass, request.id);
    if (add) add(reply);
    feed(stun::encode(reply, sign ? key() : stun::Bytes{}, true));
  }

  std::optional<PeerData> feed(const stun::Bytes& bytes) {
    return client_.handle_input(bytes, now_);
  }

  [[nodiscard]] stun::Bytes key() const {
    return stun::long_term_key("alice", "vemlar.test", "secret");
  }

  void challenge(const stun::Message& request, std::string_view nonce = "n-1") {
    answer(
        request, Class::Error,
        [&](stun::Message& r) {
          r.add_error(401, "Unauthorized").add_text(attr::kRealm, "vemlar.test");
          r.add_text(attr::kNonce, nonce);
        },
        false);
  }

  // Takes the client through the challenge to an allocation.
  void allocate() {
    client_.allocate(kLocal, kServer, now_);
    challenge(take());
    const auto request = take();
    answer(request, Class::Success, [](stun::Message& r) {
      r.add_xor_address(attr::kXorRelayedAddress, kRelayed)
          .add_xor_address(attr::kXorMappedAddress, kLocal)
          .add_u32(attr::kLifetime, 600);
    });
    ASSERT_TRUE(client_.allocated());
    while (client_.poll_event()) {
    }
  }

  void permit(const Address& peer) {
    ASSERT_TRUE(client_.create_permission(peer, now_));
    answer(take(), Class::Success);
  }

  std::vector<TurnEvent> events() {
    std::vector<TurnEvent> out;
    while (auto e = client_.poll_event()) out.push_back(*e);
    return out;
  }

  TurnClient client_;
  TurnTime now_{};
  stun::Bytes last_raw_;
};

class TurnTest : public ::testing::Test, public Harness {};

TEST_F(TurnTest, AllocatesAfterTheRealmAndNonceChallenge) {
  client_.allocate(kLocal, kServer, now_);
  EXPECT_EQ(client_.state(), TurnClient::State::Allocating);

  const auto first = take();
  EXPECT_EQ(first.method, Method::Allocate);
  EXPECT_EQ(first.klass, Class::Request);
  EXPECT_EQ(first.requested_transport(), stun::kTransportUdp);
  EXPECT_EQ(first.u32(attr::kLifetime), 600u);
  EXPECT_FALSE(first.has(attr::kMessageIntegrity)) << "no realm yet, so no key";
  challenge(first);

  const auto second = take();
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.text(attr::kUsername), "alice");
  EXPECT_EQ(second.text(attr::kRealm), "vemlar.test");
  EXPECT_EQ(second.text(attr::kNonce), "n-1");
  EXPECT_EQ(second.requested_transport(), stun::kTransportUdp);
  EXPECT_TRUE(stun::check_integrity(last_raw_, key()));

  answer(second, Class::Success, [](stun::Message& r) {
    r.add_xor_address(attr::kXorRelayedAddress, kRelayed).add_u32(attr::kLifetime, 300);
  });
  EXPECT_TRUE(client_.allocated());
  EXPECT_EQ(client_.relayed_address(), kRelayed);
  EXPECT_EQ(events(), (std::vector<TurnEvent>{{TurnEvent::Kind::Allocated, kRelayed, {}}}));
  // The server's shorter lifetime sets the refresh: a minute before it ends.
  EXPECT_EQ(client_.next_timeout(), TurnTime(240s));
}

TEST_F(TurnTest, AllocationFailures) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> server;
    std::string detail;
  };
  const Case cases[] = {
      {"refused outright",
       [](Harness& t) {
         t.answer(
             t.take(), Class::Error, [](stun::Message& r) { r.add_error(403, "Forbidden"); },
             false);
       },
       "403 Forbidden"},
      {"wrong credentials",
       [](Harness& t) {
         t.challenge(t.take());
         t.challenge(t.take());  // a 401 to a signed request: the key is wrong
       },
       "401 Unauthorized"},
      {"a success that fails its integrity check",
       [](Harness& t) {
         t.challenge(t.take());
         const auto request = t.take();
         auto reply = stun::Message::make(Method::Allocate, Class::Success, request.id);
         reply.add_xor_address(attr::kXorRelayedAddress, kRelayed);
         (void)t.feed(stun::encode(reply, bytes_of("not the key"), true));
       },
       "the TURN server's answer failed its integrity check"},
      {"a success without a relayed address",
       [](Harness& t) {
         t.challenge(t.take());
         t.answer(t.take(), Class::Success);
       },
       "the allocation has no relayed address"},
      {"a nonce that is stale every time",
       [](Harness& t) {
         t.challenge(t.take());
         for (int i = 0; i < 3; ++i) {
           t.answer(
               t.take(), Class::Error,
               [i](stun::Message& r) {
                 r.add_error(438, "Stale Nonce").add_text(attr::kNonce, "n" + std::to_string(i));
               },
               false);
         }
       },
       "438 Stale Nonce"},
      {"silence",
       [](Harness& t) {
         (void)t.take();
         t.client_.handle_timeout(9999ms);
         EXPECT_EQ(t.client_.state(), TurnClient::State::Allocating);
         t.client_.handle_timeout(10s);
       },
       "no answer from the TURN server"},
  };
  for (const Case& c : cases) {
    Harness t;
    t.client_.allocate(kLocal, kServer, t.now_);
    c.server(t);
    EXPECT_EQ(t.client_.state(), TurnClient::State::Failed) << c.name;
    EXPECT_EQ(t.events(),
              (std::vector<TurnEvent>{{TurnEvent::Kind::AllocationFailed, {}, c.detail}}))
        << c.name;
    EXPECT_FALSE(t.client_.relayed_address()) << c.name;
  }
}

TEST_F(TurnTest, StaleNonceIsRetriedWithTheNewOne) {
  client_.allocate(kLocal, kServer, now_);
  challenge(take());
  answer(
      take(), Class::Error,
      [](stun::Message& r) { r.add_error(438, "Stale Nonce").add_text(attr::kNonce, "n-2"); },
      false);
  const auto retry = take();
  EXPECT_EQ(retry.text(attr::kNonce), "n-2");
  EXPECT_TRUE(stun::check_integrity(last_raw_, key()));
}

TEST_F(TurnTest, PermissionFirstThenSendIndicationThenChannel) {
  allocate();
  const stun::Bytes payload = bytes_of("dtls record");
  EXPECT_EQ(client_.send_to(kPeer, payload, now_).error(), TurnRefusal::NoPermission);

  ASSERT_TRUE(client_.create_permission(kPeer, now_));
  const auto ask = take();
  EXPECT_EQ(ask.method, Method::CreatePermission);
  EXPECT_EQ(ask.xor_address(attr::kXorPeerAddress)->ip_string(), "198.51.100.2");
  EXPECT_TRUE(stun::check_integrity(last_raw_, key()));
  // Asking again while the answer is out sends nothing new.
  ASSERT_TRUE(client_.create_permission(*Address::parse("198.51.100.2:1"), now_));
  EXPECT_FALSE(client_.poll_transmit());
  // Over one stream the server takes the permission before any data that follows it.
  EXPECT_TRUE(client_.has_permission(kPeer, now_));
  answer(ask, Class::Success);
  EXPECT_TRUE(client_.has_permission(*Address::parse("198.51.100.2:9"), now_)) << "any port";
  EXPECT_FALSE(client_.has_permission(*Address::parse("198.51.100.3:40000"), now_));

  // The first datagram goes in a Send indication, and a channel is asked for beside it.
  const auto sent = client_.send_to(kPeer, payload, now_);
  ASSERT_TRUE(sent);
  const auto indication = stun::decode(*sent);
  ASSERT_TRUE(indication);
  EXPECT_EQ(indication->method, Method::Send);
  EXPECT_EQ(indication->klass, Class::Indication);
  EXPECT_EQ(indication->xor_address(attr::kXorPeerAddress), kPeer);
  EXPECT_EQ(stun::Bytes(indication->data()->begin(), indication->data()->end()), payload);

  const auto bind = take();
  EXPECT_EQ(bind.method, Method::ChannelBind);
  EXPECT_EQ(bind.channel_number(), stun::kMinChannel);
  EXPECT_EQ(bind.xor_address(attr::kXorPeerAddress), kPeer);
  // Until it is bound, Send indications still carry the data.
  EXPECT_TRUE(stun::looks_like_stun(*client_.send_to(kPeer, payload, now_)));
  EXPECT_FALSE(client_.poll_transmit()) << "one ChannelBind per peer";
  answer(bind, Class::Success);

  const auto framed = client_.send_to(kPeer, payload, now_);
  ASSERT_TRUE(framed);
  EXPECT_EQ(*framed, stun::encode_channel_data(stun::kMinChannel, payload));
  EXPECT_EQ(framed->size() % 4, 0u) << "padded for TCP";
  EXPECT_EQ(events(),
            (std::vector<TurnEvent>{
                {TurnEvent::Kind::PermissionCreated, *Address::parse("198.51.100.2:0"), {}},
                {TurnEvent::Kind::ChannelBound, kPeer, {}}}));
}

TEST_F(TurnTest, ARefusedPermissionIsAskedForAgain) {
  allocate();
  ASSERT_TRUE(client_.create_permission(kPeer, now_));
  answer(take(), Class::Error, [](stun::Message& r) { r.add_error(403, "Forbidden"); });
  EXPECT_FALSE(client_.has_permission(kPeer, now_));
  EXPECT_EQ(events(),
            (std::vector<TurnEvent>{{TurnEvent::Kind::PermissionFailed,
                                     *Address::parse("198.51.100.2:0"), "403 Forbidden"}}));
  ASSERT_TRUE(client_.create_permission(kPeer, now_));
  EXPECT_EQ(take().method, Method::CreatePermission);
}

TEST_F(TurnTest, SendRefusals) {
  EXPECT_EQ(client_.send_to(kPeer, bytes_of("x"), now_).error(), TurnRefusal::NoAllocation);
  EXPECT_FALSE(client_.create_permission(kPeer, now_));
  allocate();
  permit(kPeer);
  EXPECT_EQ(client_.send_to(kPeer, stun::Bytes(TurnClient::kMaxData + 1), now_).error(),
            TurnRefusal::TooLarge);
  EXPECT_EQ(name(TurnRefusal::NoPermission), "no permission for the peer");
}

TEST_F(TurnTest, PeerDataFromIndicationsAndChannels) {
  allocate();
  permit(kPeer);
  (void)client_.send_to(kPeer, bytes_of("hi"), now_);
  answer(take(), Class::Success);  // the channel

  auto data = stun::Message::make(Method::Data, Class::Indication, stun::new_transaction_id());
  data.add_xor_address(attr::kXorPeerAddress, kPeer).add(attr::kData, bytes_of("one"));
  stun::Bytes stream = stun::encode(data);
  const auto two = stun::encode_channel_data(stun::kMinChannel, bytes_of("two"));
  stream.insert(stream.end(), two.begin(), two.end());
  // Data for a channel nobody bound is dropped, and does not stop what follows.
  const auto stray = stun::encode_channel_data(0x4ABC, bytes_of("stray"));
  stream.insert(stream.end(), stray.begin(), stray.end());
  const auto three = stun::encode_channel_data(stun::kMinChannel, bytes_of("three"));
  stream.insert(stream.end(), three.begin(), three.end());

  // Split mid-message: the tail completes in the second read.
  const size_t cut = stream.size() - 3;
  const auto first = feed(stun::Bytes(stream.begin(), stream.begin() + cut));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->peer, kPeer);
  EXPECT_EQ(first->data, bytes_of("one"));
  const auto second = client_.poll_peer_data();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, bytes_of("two"));
  EXPECT_FALSE(client_.poll_peer_data());
  const auto last = feed(stun::Bytes(stream.begin() + cut, stream.end()));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, bytes_of("three"));
  EXPECT_EQ(last->peer, kPeer);
}

TEST_F(TurnTest, RefreshesBeforeThingsExpire) {
  allocate();
  permit(kPeer);
  (void)client_.send_to(kPeer, bytes_of("hi"), now_);
  answer(take(), Class::Success);  // channel bound at 0 s, for 10 minutes
  (void)events();

  client_.handle_timeout(239s);
  EXPECT_FALSE(client_.poll_transmit()) << "nothing due yet";
  now_ = 240s;
  client_.handle_timeout(now_);
  const auto permission = take();
  EXPECT_EQ(permission.method, Method::CreatePermission);
  EXPECT_FALSE(client_.poll_transmit());
  answer(permission, Class::Success);
  EXPECT_TRUE(client_.has_permission(kPeer, 500s)) << "renewed for five minutes from 240 s";

  // The allocation and the channel are both due a minute before their ten minutes end.
  now_ = 540s;
  client_.handle_timeout(now_);
  const auto first = take();
  const auto second = take();
  EXPECT_FALSE(client_.poll_transmit());
  EXPECT_EQ(first.method, Method::Refresh);
  EXPECT_EQ(second.method, Method::ChannelBind);
  EXPECT_EQ(second.channel_number(), stun::kMinChannel) << "the same channel again";
  client_.handle_timeout(541s);
  EXPECT_FALSE(client_.poll_transmit()) << "a refresh in flight is not sent twice";
  answer(second, Class::Success);
  EXPECT_TRUE(events().empty()) << "a renewal is no news";
  EXPECT_EQ(client_.send_to(kPeer, bytes_of("x"), 800s).value(),
            stun::encode_channel_data(stun::kMinChannel, bytes_of("x")));
}

TEST_F(TurnTest, AFailedOrMissedRefreshLosesTheAllocation) {
  allocate();
  now_ = 540s;
  client_.handle_timeout(now_);
  const auto refresh = take();
  EXPECT_EQ(refresh.method, Method::Refresh);
  EXPECT_EQ(refresh.u32(attr::kLifetime), 600u);
  EXPECT_TRUE(stun::check_integrity(last_raw_, key()));
  answer(refresh, Class::Success, [](stun::Message& r) { r.add_u32(attr::kLifetime, 600); });
  EXPECT_TRUE(client_.allocated());
  EXPECT_EQ(client_.next_timeout(), TurnTime(1080s));

  now_ = 1080s;
  client_.handle_timeout(now_);
  answer(take(), Class::Error, [](stun::Message& r) { r.add_error(437, "Allocation Mismatch"); });
  EXPECT_EQ(client_.state(), TurnClient::State::Failed);
  EXPECT_EQ(events(), (std::vector<TurnEvent>{
                          {TurnEvent::Kind::AllocationLost, kRelayed, "437 Allocation Mismatch"}}));
  EXPECT_EQ(client_.send_to(kPeer, bytes_of("x"), now_).error(), TurnRefusal::NoAllocation);
}

TEST_F(TurnTest, ABrokenStreamEndsTheAllocation) {
  allocate();
  EXPECT_FALSE(feed({0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(client_.state(), TurnClient::State::Failed);
  const auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, TurnEvent::Kind::StreamBroken);
  EXPECT_EQ(got[1].kind, TurnEvent::Kind::AllocationLost);
}

TEST_F(TurnTest, AnswersToNothingWeAskedAreIgnored) {
  allocate();
  auto stray =
      stun::Message::make(Method::CreatePermission, Class::Success, stun::new_transaction_id());
  (void)feed(stun::encode(stray, key(), true));
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(client_.has_permission(kPeer, now_));
  // A message that frames but does not decode is dropped, and the stream goes on.
  auto bad = stun::encode(
      stun::Message::make(Method::Data, Class::Indication, {}).add_flag(attr::kUseCandidate));
  bad[23] = 8;  // the attribute now runs past the message
  EXPECT_FALSE(feed(bad));
  EXPECT_TRUE(client_.allocated());
  auto data = stun::Message::make(Method::Data, Class::Indication, stun::new_transaction_id());
  data.add_xor_address(attr::kXorPeerAddress, kPeer).add(attr::kData, bytes_of("after"));
  EXPECT_TRUE(feed(stun::encode(data)));
}

}  // namespace
}  // namespace vemlar::stream::rtc
