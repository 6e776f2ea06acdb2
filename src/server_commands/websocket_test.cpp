#include "server_commands/websocket.h"

#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/files.h"
#include "core/shared.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testserver/fixture.h"
#include "testserver/tls_link.h"

namespace vemlar::websocket {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

struct Certificate {
  std::filesystem::path cert;  // What a client may trust.
  std::filesystem::path pem;   // The key and the certificate, for the server.
};

class SecureLink : public testing::Test, public test::ServerFixture {
 protected:
  // Made here and now, for `host`.
  Certificate certificate(const std::string& name, const std::string& host) {
    const Certificate made{dir / (name + ".crt"), dir / (name + ".pem")};
    const std::filesystem::path key = dir / (name + ".key");
    test::Process openssl({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                           "/CN=" + host, "-addext", "subjectAltName=DNS:" + host, "-keyout",
                           key.string(), "-out", made.cert.string()});
    EXPECT_EQ(openssl.wait(), 0) << openssl.output();
    test::put_file(made.pem, core::read_file(key).value_or("") +
                                 core::read_file(made.cert).value_or(""));
    return made;
  }

  core::Result<std::unique_ptr<Link>, OpenError> open(uint16_t port, core::Millis limit = 20s) {
    return Link::open(fmt::format("wss://localhost:{}/v1/link", port), token, limit,
                      [this](Frame frame) {
                        frames.update([&](std::vector<Frame>& all) { all.push_back(frame); });
                      });
  }

  test::TempDir dir;
  // Nothing of the computer's own trust store.
  test::ScopedEnv no_system_store{"SSL_CERT_DIR", (dir / "none").string()};
  std::string token = runtime.block_on(client.access_token()).value();
  core::Shared<std::vector<Frame>> frames;
};

TEST_F(SecureLink, TrustsOnlyACertificateFromTheTrustStoreForItsOwnHostName) {
  const Certificate trusted = certificate("trusted", "localhost");
  const Certificate stranger = certificate("stranger", "localhost");
  const Certificate elsewhere = certificate("elsewhere", "other.example");
  testserver::TlsLink server(org.link, trusted.pem);
  testserver::TlsLink impostor(org.link, stranger.pem);
  testserver::TlsLink misnamed(org.link, elsewhere.pem);

  {
    const test::ScopedEnv store("SSL_CERT_FILE", trusted.cert.string());
    auto link = open(server.port());
    ASSERT_TRUE(link) << static_cast<int>(link.error());
    ASSERT_TRUE(test::eventually([&] { return org.link.open() == 1; }));
    org.link.push("poll");
    ASSERT_TRUE(test::eventually([&] { return !frames.get().empty(); }));
    EXPECT_EQ(frames.get()[0].data, "poll");
    EXPECT_TRUE((*link)->send_text("ping"));
    ASSERT_TRUE(test::eventually([&] { return !org.link.heard().empty(); }));
    EXPECT_THAT(org.link.heard(), ElementsAre("ping"));

    EXPECT_EQ(open(impostor.port()).error(), OpenError::Failed);
    // The upgrade's answer is read over TLS too.
    org.link.refuse_next(401);
    EXPECT_EQ(open(server.port()).error(), OpenError::Unauthorised);
  }
  // Trusted, but made out to another name.
  const test::ScopedEnv store("SSL_CERT_FILE", elsewhere.cert.string());
  EXPECT_EQ(open(misnamed.port()).error(), OpenError::Failed);
  EXPECT_EQ(org.link.accepted(), 1u);
}

TEST(LinkOpen, GivesUpAtItsLimitOnAServerThatNeverAnswers) {
  // Connections wait in the backlog, and nobody ever takes them.
  const core::UniqueFd silent = testserver::bind_loopback(0);
  ASSERT_EQ(listen(silent.get(), 8), 0);
  const uint16_t port = testserver::port_of(silent);
  for (const char* scheme : {"ws", "wss"}) {
    SCOPED_TRACE(scheme);
    const auto link = Link::open(fmt::format("{}://127.0.0.1:{}/v1/link", scheme, port), "t",
                                 200ms, [](Frame) {});
    EXPECT_EQ(link.error(), OpenError::Failed);
  }
}

}  // namespace
}  // namespace vemlar::websocket
