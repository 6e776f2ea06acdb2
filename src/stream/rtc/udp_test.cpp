#include "stream/rtc/udp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "stream/rtc/stun.h"

namespace vemlar::stream::rtc {
namespace {

using std::chrono::milliseconds;

const Address kLoopback = *Address::parse("127.0.0.1:0");

// A STUN server on loopback that answers the first request it gets as its script says.
class ScriptedStun {
 public:
  enum class Answer { Right, WrongId, BindingError, Short, Silence, RightWithOtherCookie };

  explicit ScriptedStun(Answer answer) : socket_(*Udp::bind(kLoopback)) {
    thread_ = std::jthread([this, answer] {
      std::vector<Datagram> got;
      // The probe's request comes at once; the wait only bounds a test that goes wrong.
      for (int i = 0; i < 500 && got.empty(); ++i) (void)socket_->recv(milliseconds(10), got);
      if (got.empty()) return;
      request_ = got[0].data;
      std::vector<uint8_t> reply(got[0].data.begin(), got[0].data.begin() + 20);
      reply[0] = 0x01;
      reply[1] = 0x01;
      reply[2] = reply[3] = 0;
      switch (answer) {
        case Answer::Right:
          break;
        case Answer::RightWithOtherCookie:
          std::memset(&reply[4], 0xEE, 4);
          break;
        case Answer::WrongId:
          reply[19] ^= 0xFF;
          break;
        case Answer::BindingError:
          reply[1] = 0x11;
          break;
        case Answer::Short:
          reply.resize(19);
          break;
        case Answer::Silence:
          return;
      }
      (void)socket_->send(got[0].from, reply);
    });
  }

  [[nodiscard]] settings::Endpoint endpoint() const { return {"127.0.0.1", socket_->local().port}; }
  // What the probe sent; read after the probe returned.
  [[nodiscard]] std::vector<uint8_t> request() {
    thread_.join();
    return request_;
  }

 private:
  std::unique_ptr<Udp> socket_;
  std::vector<uint8_t> request_;
  std::jthread thread_;
};

TEST(StunProbe, JudgesOnlyTheTypeAndTheTransactionId) {
  struct Case {
    ScriptedStun::Answer answer;
    bool reachable;
  };
  const Case cases[] = {
      {ScriptedStun::Answer::Right, true},    {ScriptedStun::Answer::RightWithOtherCookie, true},
      {ScriptedStun::Answer::WrongId, false}, {ScriptedStun::Answer::BindingError, false},
      {ScriptedStun::Answer::Short, false},   {ScriptedStun::Answer::Silence, false},
  };
  for (const Case& c : cases) {
    ScriptedStun server(c.answer);
    // A short time-out: silence is one of the cases.
    EXPECT_EQ(probe_udp(server.endpoint(), milliseconds(300)), c.reachable)
        << static_cast<int>(c.answer);
    const auto request = server.request();
    // A bare Binding Request whose id is the head of a version 4 UUID.
    ASSERT_EQ(request.size(), 20u);
    const auto message = stun::decode(request);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method, stun::Method::Binding);
    EXPECT_EQ(message->klass, stun::Class::Request);
    EXPECT_TRUE(message->attributes.empty());
    EXPECT_EQ(message->id[6] >> 4, 4);
    EXPECT_EQ(message->id[8] >> 6, 2);
  }
}

TEST(StunProbe, FailsWithoutAnIpv4Server) {
  EXPECT_FALSE(probe_udp({"::1", 3478}, milliseconds(100))) << "IPv6 only";
  // Would answer, but a zero time-out never waits (and never sends).
  auto quiet = Udp::bind(kLoopback);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(probe_udp({"127.0.0.1", (*quiet)->local().port}, milliseconds(0)));
}

TEST(UdpTransport, ReceivesOneDatagramAtATimeCutTo2000Bytes) {
  auto udp = Udp::bind(kLoopback);
  ASSERT_TRUE(udp) << udp.error().text;
  const Address local = (*udp)->local();
  EXPECT_NE(local.port, 0);

  std::vector<Datagram> got;
  // A zero wait is raised to 1 ms and, with nothing there, gives nothing.
  ASSERT_TRUE((*udp)->recv(milliseconds(0), got));
  EXPECT_TRUE(got.empty());

  auto sender = Udp::bind(kLoopback);
  ASSERT_TRUE(sender);
  const std::vector<uint8_t> big(2500, 0xAB);
  const std::vector<uint8_t> small = {1, 2, 3};
  ASSERT_TRUE((*sender)->send(local, big));
  ASSERT_TRUE((*sender)->send(local, small));
  for (int i = 0; i < 100 && got.size() < 2; ++i) {
    const size_t before = got.size();
    ASSERT_TRUE((*udp)->recv(milliseconds(50), got));
    EXPECT_LE(got.size(), before + 1);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].from, (*sender)->local());
  EXPECT_EQ(got[0].data, std::vector<uint8_t>(2000, 0xAB));
  EXPECT_EQ(got[1].data, small);
}

TEST(UdpTransport, SendingNeverFails) {
  auto udp = Udp::bind(kLoopback);
  ASSERT_TRUE(udp);
  const std::vector<uint8_t> bytes = {1};
  // Unroutable from loopback, and of the wrong family for the socket.
  EXPECT_TRUE((*udp)->send(*Address::parse("192.0.2.1:9"), bytes));
  EXPECT_TRUE((*udp)->send(*Address::parse("[2001:db8::1]:9"), bytes));
  const std::vector<Address> peers = {*Address::parse("192.0.2.1:0")};
  EXPECT_TRUE((*udp)->permit(peers));
}

TEST(UdpTransport, LocalInterfaceTowardsARoute) {
  const auto ip = local_ip_towards({"127.0.0.1", 80});
  ASSERT_TRUE(ip) << ip.error().text;
  EXPECT_EQ(ip->to_string(), "127.0.0.1:0");
  EXPECT_FALSE(local_ip_towards({"::1", 80}));
  EXPECT_FALSE(Udp::bind(*Address::parse("192.0.2.1:0"))) << "not an address of this computer";
}

TEST(UdpTransport, AWakeEndsTheWaitAtOnceAndDatagramsStillArrive) {
  auto socket = *Udp::bind(kLoopback);
  auto waker = std::make_shared<Waker>();
  socket->set_waker(waker);
  std::vector<Datagram> got;
  // Woken before and during a wait far longer than the test: each wait ends with nothing.
  waker->wake();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(socket->recv(milliseconds(60'000), got).has_value());
  std::jthread waking([&] { waker->wake(); });
  ASSERT_TRUE(socket->recv(milliseconds(60'000), got).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(50));
  EXPECT_TRUE(got.empty());

  auto sender = *Udp::bind(kLoopback);
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(sender->send(socket->local(), bytes).has_value());
  for (int i = 0; i < 3000 && got.empty(); ++i)
    ASSERT_TRUE(socket->recv(milliseconds(10), got).has_value());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, bytes);
}

}  // namespace
}  // namespace vemlar::stream::rtc
