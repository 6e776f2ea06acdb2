#include "upload/http.h"

#include <gtest/gtest.h>

#include "testing/process.h"
#include "testserver/server.h"

namespace vemlar::upload::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

Client client_for(std::string_view base) {
  return Client::create(BaseUrl::parse(base).value(), {.total = 60s, .connect = 60s}).value();
}

TEST(BaseUrl, IsHttpsOrStaysOnThisComputer) {
  for (const char* address :
       {"https://api.example.com", "https://example.com:8443/api", "http://127.0.0.1",
        "http://localhost:8080", "http://[::1]/api", "http://[::1]:1", "http://localhost/a@b"}) {
    EXPECT_EQ(BaseUrl::parse(std::string(address) + "//").value().text(), address);
  }
  for (const char* address :
       {"", "/", "https://", "localhost", "ftp://localhost", "HTTP://localhost", " https://a",
        "http://example.com", "http://localhost.evil.example", "http://localhost.",
        "http://127.0.0.10", "http://127.0.0.1.evil.example", "http://127.1", "http://LOCALHOST",
        "http://localhost:@evil.example/", "http://localhost:80@evil.example",
        "http://localhost\\@evil.example", "http://localhost@localhost", "http://:@localhost",
        "http://localhost:http", "http://localhost:99999", "http://[::1]evil.example",
        "http://127.0.0.1:8787#@x", "http://localhost?@x", "http://localhost/api?x=1",
        "http://[::1]:1/#", "https://api.example.com/api?", "https://api.example.com#x",
        "https://someone@api.example.com", "https://:secret@api.example.com/api",
        // Addresses that do not parse at all.
        "https://[example.com/api", "https://exa mple.com"}) {
    EXPECT_FALSE(BaseUrl::parse(address)) << address;
  }
}

class HttpTest : public testing::Test {
 protected:
  testserver::Server server{core::system_clock()};
  Client client = client_for(server.url());
};

TEST_F(HttpTest, ARequestInheritsNothingFromTheOneBefore) {
  const std::string bytes = std::string(2'000'000, '\0') + "\xff";
  ASSERT_TRUE(client.send({.path = "a", .body = bytes, .content_type = kOctetStream}, "token"));
  ASSERT_TRUE(client.send({.method = Method::Get, .path = "b?c=d"}));
  ASSERT_TRUE(client.send({.path = "e"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].body == bytes);
  EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[1].method + requests[1].path + requests[1].query, "GET/bc=d");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].header("content-length"), "0");
}

TEST_F(HttpTest, ATokenCannotAddAHeader) {
  for (const auto token : {"a\r\nX: 1"sv, "a\nX: 1"sv, "a\0b"sv}) {
    EXPECT_FALSE(client.send({.path = "a"}, token));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, AnOversizedBodyIsNotKept) {
  server.script("/a", {.body = std::string(kMaxAnswerBytes, 'x')});
  server.script("/a", {.body = std::string(kMaxAnswerBytes + 1, 'x')});
  EXPECT_EQ(client.send({.path = "a"}).value().body.value().size(), kMaxAnswerBytes);
  EXPECT_FALSE(client.send({.path = "a"}).value().body.has_value());

  // A request's own limit, below the client's: one byte more is unreadable, not cut.
  server.script("/b", {.body = std::string(1000, 'y')});
  server.script("/b", {.body = std::string(1001, 'y')});
  EXPECT_EQ(client.send({.path = "b", .max_answer = 1000}).value().body.value().size(), 1000U);
  const auto refused = client.send({.path = "b", .max_answer = 1000});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 200);
  EXPECT_EQ(refused->body, std::nullopt);
  // No limit above the client's own.
  server.script("/c", {.body = std::string(kMaxAnswerBytes + 1, 'z')});
  EXPECT_EQ(client.send({.path = "c", .max_answer = 2 * kMaxAnswerBytes}).value().body,
            std::nullopt);
}

TEST_F(HttpTest, PlainRequestsNeverGoThroughAProxy) {
  testserver::Server proxy(core::system_clock());
  const test::ScopedEnv http_proxy("http_proxy", proxy.url());
  const test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  const test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  ASSERT_TRUE(client.send({.path = "a"}));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(Https, AnUntrustedCertificateEndsTheHandshake) {
  const test::TempDir dir;
  const std::string pem = dir / "self-signed.pem";
  test::Process make({"openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-subj",
                      "/CN=127.0.0.1", "-keyout", pem, "-out", pem});
  ASSERT_EQ(make.wait(), 0) << make.output();
  const core::UniqueFd port = testserver::bind_loopback(0);
  const std::string address = "127.0.0.1:" + std::to_string(testserver::port_of(port));
  test::Process impostor({"openssl", "s_server", "-www", "-cert", pem, "-accept", address});
  ASSERT_TRUE(impostor.wait_for_output("ACCEPT")) << impostor.output();

  const test::ScopedEnv no_proxy("no_proxy", "*");
  EXPECT_FALSE(client_for("https://" + address).send({.method = Method::Get, .path = "a"}));
  EXPECT_TRUE(impostor.wait_for_output("unknown ca")) << impostor.output();
}

}  // namespace
}  // namespace vemlar::upload::http
