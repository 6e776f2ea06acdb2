// The relay against coturn over TLS on loopback. Run in a network namespace of its own (see
// scripts/with-loopback-network), so the fixed ports below meet no other test's.

#include "stream/rtc/relay.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/files.h"
#include "stream/rtc/udp.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace vemlar::stream::rtc {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kTurnPort = 15349;
constexpr uint16_t kQuietPort = 15350;
const Address kLoopback = *Address::parse("127.0.0.1:0");

void run(const std::vector<std::string>& arguments) {
  test::Process process(arguments);
  ASSERT_EQ(process.wait(), 0) << process.output();
}

// A certificate authority and a certificate for "localhost" (a name only, no IP address) that it
// signed, made for this run; and a second authority that signed nothing we meet.
class Pki {
 public:
  Pki() {
    for (const char* ca : {"ca", "other-ca"}) {
      run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", dir_ / (std::string(ca) + ".key"), "-out",
           dir_ / (std::string(ca) + ".pem"), "-days", "2", "-subj",
           "/CN=Vemlar test " + std::string(ca)});
    }
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key(), "-out", dir_ / "leaf.csr", "-subj", "/CN=localhost"});
    test::put_file(dir_ / "leaf.ext", "subjectAltName=DNS:localhost\n");
    run({"openssl", "x509", "-req", "-in", dir_ / "leaf.csr", "-CA", dir_ / "ca.pem", "-CAkey",
         dir_ / "ca.key", "-CAcreateserial", "-out", cert(), "-days", "2", "-extfile",
         dir_ / "leaf.ext"});
  }

  [[nodiscard]] std::string ca() const { return dir_ / "ca.pem"; }
  [[nodiscard]] std::string other_ca() const { return dir_ / "other-ca.pem"; }
  [[nodiscard]] std::string cert() const { return dir_ / "leaf.pem"; }
  [[nodiscard]] std::string key() const { return dir_ / "leaf.key"; }
  [[nodiscard]] const test::TempDir& dir() const { return dir_; }

 private:
  test::TempDir dir_;
};

bool accepts_tcp(uint16_t port) {
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage ss{};
  const socklen_t len = Address::v4({127, 0, 0, 1}, port).to_sockaddr(ss);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) == 0;
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* isolated = std::getenv("VEMLAR_LOOPBACK_NETWORK");
    ASSERT_TRUE(isolated != nullptr && std::string_view(isolated) == "1")
        << "run through scripts/with-loopback-network";
  }

  void start_coturn() {
    coturn_.emplace(
        std::vector<std::string>{"turnserver",
                                 "-n",
                                 "--no-cli",
                                 "--listening-ip=127.0.0.1",
                                 "--relay-ip=127.0.0.1",
                                 "--tls-listening-port=" + std::to_string(kTurnPort),
                                 "--no-udp",
                                 "--no-tcp",
                                 "--no-dtls",
                                 "--min-port=49160",
                                 "--max-port=49200",
                                 "--lt-cred-mech",
                                 "--user=test:secret",
                                 "--realm=vemlar.test",
                                 "--cert=" + pki_.cert(),
                                 "--pkey=" + pki_.key(),
                                 "--allow-loopback-peers",
                                 "--no-multicast-peers",
                                 "--log-file=stdout",
                                 "--simple-log",
                                 "--pidfile=" + (pki_.dir() / "turnserver.pid").string(),
                                 "--userdb=" + (pki_.dir() / "turndb").string()});
    ASSERT_TRUE(test::eventually([] { return accepts_tcp(kTurnPort); })) << coturn_->output();
  }

  RtcResult<std::unique_ptr<Relay>> allocate(std::string_view password = "secret",
                                             std::chrono::milliseconds deadline = 5s) {
    return Relay::allocate("test", password, deadline);
  }

  // Reads from the relay until `done` holds; false when it never does or the relay fails.
  static bool pump_until(Relay& relay, const std::function<bool()>& done,
                         std::vector<Datagram>* got = nullptr) {
    std::vector<Datagram> scratch;
    return test::eventually([&] {
             if (!relay.recv(10ms, got != nullptr ? *got : scratch)) return true;
             return done();
           }) &&
           done();
  }

  Pki pki_;
  const test::ScopedEnv trust_{"SSL_CERT_FILE", pki_.ca()};
  const test::ScopedEnv no_dir_{"SSL_CERT_DIR", pki_.dir().path().string()};
  const test::ScopedEnv server_{"VEMLAR_TURN_SERVER", "localhost:" + std::to_string(kTurnPort)};
  std::optional<test::Process> coturn_;
};

TEST_F(RelayTest, AllocatesAndCarriesDatagramsBothWays) {
  start_coturn();
  auto relay = allocate();
  ASSERT_TRUE(relay) << relay.error().text;
  const Address relayed = (*relay)->local();
  EXPECT_EQ(relayed.ip_string(), "127.0.0.1");
  EXPECT_GE(relayed.port, 49160);
  EXPECT_LE(relayed.port, 49200);
  EXPECT_NE(relayed, (*relay)->tcp_local());

  auto peer = Udp::bind(kLoopback);
  ASSERT_TRUE(peer);
  const Address peer_address = (*peer)->local();
  const std::vector<uint8_t> first = {'f', 'i', 'r', 's', 't'};
  const std::vector<uint8_t> second = {'s', 'e', 'c', 'o', 'n', 'd'};
  // The first datagram only asks for the permission; the next one goes.
  ASSERT_TRUE((*relay)->send(peer_address, first));
  EXPECT_TRUE((*relay)->turn().has_permission(peer_address, {}));
  ASSERT_TRUE((*relay)->send(peer_address, second));

  std::vector<Datagram> at_peer;
  ASSERT_TRUE(test::eventually([&] {
    (void)(*peer)->recv(10ms, at_peer);
    return !at_peer.empty();
  }));
  EXPECT_EQ(at_peer[0].data, second) << "the first datagram was never sent";
  EXPECT_EQ(at_peer[0].from, relayed);

  // The peer answers to the relayed address, through a channel once one is bound.
  std::vector<Datagram> at_relay;
  ASSERT_TRUE((*peer)->send(relayed, first));
  ASSERT_TRUE(pump_until(
      **relay, [&] { return !at_relay.empty(); }, &at_relay));
  EXPECT_EQ(at_relay[0].from, peer_address);
  EXPECT_EQ(at_relay[0].data, first);

  at_peer.clear();
  ASSERT_TRUE((*relay)->send(peer_address, second));
  ASSERT_TRUE(test::eventually([&] {
    (void)(*peer)->recv(10ms, at_peer);
    return !at_peer.empty();
  }));
  EXPECT_EQ(at_peer[0].data, second);
}

TEST_F(RelayTest, PermittedPeersAreSentToAtOnce) {
  start_coturn();
  auto relay = allocate();
  ASSERT_TRUE(relay) << relay.error().text;
  auto peer = Udp::bind(kLoopback);
  ASSERT_TRUE(peer);
  const std::vector<Address> answer = {*Address::parse("127.0.0.1:0")};
  ASSERT_TRUE((*relay)->permit(answer));

  const std::vector<uint8_t> hello = {'h', 'i'};
  ASSERT_TRUE((*relay)->send((*peer)->local(), hello));
  std::vector<Datagram> at_peer;
  ASSERT_TRUE(test::eventually([&] {
    (void)(*peer)->recv(10ms, at_peer);
    return !at_peer.empty();
  }));
  EXPECT_EQ(at_peer[0].data, hello);
}

TEST_F(RelayTest, TheServerGoingAwayEndsTheTransport) {
  start_coturn();
  auto relay = allocate();
  ASSERT_TRUE(relay) << relay.error().text;
  coturn_->signal(SIGTERM);
  (void)coturn_->wait();

  std::vector<Datagram> got;
  RtcResult<void> read;
  ASSERT_TRUE(test::eventually([&] {
    read = (*relay)->recv(0ms, got);
    return !read;
  }));
  EXPECT_EQ(read.error().text, "the TURN server closed the connection");
  EXPECT_TRUE(got.empty());
}

TEST_F(RelayTest, AllocationFailures) {
  start_coturn();
  struct Case {
    const char* name;
    std::optional<std::string> ca;
    std::string server;
    std::string password;
    std::string text;  // the error's start
  };
  const std::string port = std::to_string(kTurnPort);
  const Case cases[] = {
      {"untrusted authority", pki_.other_ca(), "localhost:" + port, "secret",
       "TLS handshake: certificate verify failed"},
      {"certificate for another name", std::nullopt, "127.0.0.1:" + port, "secret",
       "TLS handshake: certificate verify failed"},
      {"wrong password", std::nullopt, "localhost:" + port, "wrong", "no relay allocation in time"},
      {"IPv6 only", std::nullopt, "[::1]:" + port, "secret", "no IPv4 address for the TURN server"},
      {"nobody listening", std::nullopt, "127.0.0.1:15351", "secret", "Connection refused"},
  };
  for (const Case& c : cases) {
    std::optional<test::ScopedEnv> ca;
    if (c.ca) ca.emplace("SSL_CERT_FILE", *c.ca);
    const test::ScopedEnv server("VEMLAR_TURN_SERVER", c.server);
    const auto relay = allocate(c.password);
    ASSERT_FALSE(relay) << c.name;
    EXPECT_EQ(relay.error().text.substr(0, c.text.size()), c.text)
        << c.name << ": " << relay.error().text;
  }
}

TEST_F(RelayTest, ServersThatHangUpOrSpeakNoTurn) {
  const std::string tls_server =
      "openssl s_server -accept 127.0.0.1:" + std::to_string(kQuietPort) + " -cert '" +
      pki_.cert() + "' -key '" + pki_.key() + "'";
  const test::ScopedEnv address("VEMLAR_TURN_SERVER", "localhost:" + std::to_string(kQuietPort));
  {
    // Quiet, s_server ends each connection at the end of its input, which here is at once.
    test::Process hangs_up({"sh", "-c", "exec " + tls_server + " -quiet </dev/null"});
    ASSERT_TRUE(test::eventually([] { return accepts_tcp(kQuietPort); })) << hangs_up.output();
    const auto relay = allocate("secret", 5s);
    ASSERT_FALSE(relay);
    EXPECT_EQ(relay.error().text, "the TURN server closed the connection");
  }
  // Bytes that are neither STUN nor ChannelData. Ready when it says so, not when a connection
  // is taken: s_server would hand its input to that first connection.
  test::Process garbage({"sh", "-c", "(printf '\\377\\377\\377\\377'; sleep 600) | " + tls_server});
  ASSERT_TRUE(garbage.wait_for_output("ACCEPT")) << garbage.output();
  const auto relay = allocate("secret", 5s);
  ASSERT_FALSE(relay);
  EXPECT_EQ(relay.error().text, "the TURN server's stream cannot be read");
}

TEST_F(RelayTest, SilentServersMissTheDeadline) {
  // A stalled handshake: the kernel completes the TCP connect, and nobody ever speaks TLS.
  core::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage ss{};
  const socklen_t len = Address::v4({127, 0, 0, 1}, kQuietPort).to_sockaddr(ss);
  const int on = 1;
  ASSERT_EQ(setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&ss), len), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  {
    const test::ScopedEnv server("VEMLAR_TURN_SERVER", "localhost:" + std::to_string(kQuietPort));
    const auto relay = allocate("secret", 300ms);
    ASSERT_FALSE(relay);
    EXPECT_EQ(relay.error().text, "no relay allocation in time");
  }
  listener = core::UniqueFd();

  // A TLS server that never answers the allocation.
  // Its input stays open: at the end of its input s_server would close the connection.
  test::Process quiet(
      {"sh", "-c",
       "sleep 600 | exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(kQuietPort) +
           " -cert '" + pki_.cert() + "' -key '" + pki_.key() + "'"});
  ASSERT_TRUE(test::eventually([] { return accepts_tcp(kQuietPort); })) << quiet.output();
  const test::ScopedEnv server("VEMLAR_TURN_SERVER", "localhost:" + std::to_string(kQuietPort));
  const auto relay = allocate("secret", 500ms);
  ASSERT_FALSE(relay);
  EXPECT_EQ(relay.error().text, "no relay allocation in time");
}

}  // namespace
}  // namespace vemlar::stream::rtc
