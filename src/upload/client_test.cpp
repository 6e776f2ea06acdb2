#include "upload/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testserver/fixture.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testserver::Fault;
using testserver::Response;

const std::string kToken = "/v1/devices/token";
const std::string kEcho = "/v1/echo";
const std::string kUnreadable = "HTTP client error";
const std::string kRejected = "device credential rejected";

Response token_answer(std::string_view token, int64_t seconds) {
  return testserver::json_response(
      {{"accessToken", token}, {"expiresInSeconds", seconds}, {"apiVersion", "v9"}});
}

class DeviceClientTest : public testing::Test, public test::ServerFixture {
 protected:
  DeviceClientTest() {
    org.devices.route("POST", kEcho, [](const auto& request, const auto&) {
      return Response{.body = request.body};
    });
  }

  // What the server echoed, or the error's text.
  std::string echo(std::optional<core::Millis> timeout = {}) {
    const auto answer = runtime.block_on(
        client.call<std::string>({.path = "v1/echo", .body = "\"hello\"", .timeout = timeout}));
    return answer ? *answer : text(answer.error());
  }

  std::string token() {
    const auto token = runtime.block_on(client.access_token());
    return token ? *token : text(token.error());
  }

  // The paths asked for since the last call.
  std::vector<std::string> take_paths() {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    server.forget_requests();
    return paths;
  }

  // An answer from a server whose clock is `seconds` behind ours.
  Response dated(uint16_t status, int64_t seconds) {
    return {.status = status,
            .headers = {{"Date", testserver::http_date(clock.wall_ms() - seconds * 1000)}}};
  }
};

TEST_F(DeviceClientTest, TradesTheCredentialForATokenAndSendsOnlyThatAfterwards) {
  client = DeviceClient::create(runtime, server.url() + "///", credential).value();
  EXPECT_EQ(echo(), "hello");

  const auto requests = server.requests();
  ASSERT_THAT(take_paths(), ElementsAre(kToken, kEcho));
  EXPECT_EQ(requests[0].body, R"({"deviceId":")" + credential.device_id.to_string() +
                                  R"(","tenantId":")" + credential.tenant_id.to_string() +
                                  R"(","secret":")" + credential.secret + R"("})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer " + token());
}

TEST_F(DeviceClientTest, RefusesABaseThatWouldSendTheSecretInTheClear) {
  EXPECT_EQ(text(DeviceClient::create(runtime, "http://example.com", credential).error()),
            "insecure (non-https) base URL");
}

TEST_F(DeviceClientTest, KeepsATokenUntilThirtySecondsBeforeItsClampedEnd) {
  const std::pair<int64_t, core::Millis> kCases[] = {{3600, 3'570'000ms},
                                                     {100'000, 86'370'000ms},
                                                     {INT64_MAX, 86'370'000ms},
                                                     {31, 1000ms},
                                                     {30, 0ms},
                                                     {0, 0ms},
                                                     {INT64_MIN, 0ms}};
  for (const auto& [granted_s, used_for] : kCases) {
    SCOPED_TRACE(granted_s);
    client = new_client();
    server.script(kToken, token_answer("first", granted_s));
    server.script(kToken, token_answer("second", 3600));
    EXPECT_EQ(token(), "first");
    if (used_for > 0ms) {
      clock.advance(used_for - 1ms);
      EXPECT_EQ(token(), "first");
      clock.advance(1ms);
    }
    EXPECT_EQ(token(), "second");
  }
}

TEST_F(DeviceClientTest, ALastingTokenIsRenewedEarly) {
  const std::string first = token();
  clock.advance(2970s);
  EXPECT_EQ(runtime.block_on(client.lasting_token(600s)), first);
  clock.advance(1ms);
  EXPECT_NE(runtime.block_on(client.lasting_token(600s)).value(), first);
}

TEST_F(DeviceClientTest, A401GivesOneNewTokenAndOneRepeat) {
  const std::string first = token();
  take_paths();

  org.devices.expire_tokens();
  EXPECT_EQ(echo(), "hello");
  EXPECT_THAT(take_paths(), ElementsAre(kEcho, kToken, kEcho));
  EXPECT_NE(token(), first);

  server.script(kEcho, {.status = 401}, 2);
  EXPECT_EQ(echo(), kRejected);
  EXPECT_THAT(take_paths(), ElementsAre(kEcho, kToken, kEcho));

  org.devices.revoke(credential.device_id);
  EXPECT_EQ(echo(), kRejected);
  EXPECT_THAT(take_paths(), ElementsAre(kEcho, kToken));
  EXPECT_EQ(echo(), kRejected);
  EXPECT_THAT(take_paths(), ElementsAre(kToken));
}

TEST_F(DeviceClientTest, RevokedOnlyByThreeRefusalsTenMinutesApartWithNoTokenBetween) {
  enum class Step { TokenRefused, RepeatRefused, Granted, OtherClientRefused };
  using enum Step;
  const struct {
    const char* name;
    std::vector<std::pair<int, Step>> steps;  // Minutes from the first.
    bool revoked;
  } kCases[] = {
      {"three at once", {{0, TokenRefused}, {0, TokenRefused}, {0, TokenRefused}}, false},
      {"two far apart", {{0, TokenRefused}, {10, TokenRefused}}, false},
      {"three over nine minutes", {{0, TokenRefused}, {5, TokenRefused}, {9, TokenRefused}}, false},
      {"three over ten minutes", {{0, TokenRefused}, {5, TokenRefused}, {10, TokenRefused}}, true},
      {"a token between",
       {{0, TokenRefused}, {5, TokenRefused}, {6, Granted}, {10, TokenRefused}, {12, TokenRefused}},
       false},
      // The repeat's fresh token ends any streak before it; its refusal then starts one.
      {"a repeat refused with a fresh token",
       {{0, RepeatRefused}, {5, TokenRefused}, {10, TokenRefused}},
       true},
      {"a repeat after two refusals",
       {{0, TokenRefused}, {5, TokenRefused}, {6, Granted}, {10, RepeatRefused}},
       false},
      {"over two clients",
       {{0, TokenRefused}, {5, OtherClientRefused}, {10, OtherClientRefused}},
       true},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    credential = test::credential_of(org.devices.enrol());
    DeviceClient own = new_client();
    DeviceClient other = new_client();
    const int64_t began = clock.steady_ms();
    for (const auto& [minute, step] : each.steps) {
      clock.advance(core::Millis(began + minute * 60'000 - clock.steady_ms()));
      if (step == RepeatRefused) {
        server.script(kEcho, {.status = 401}, 2);
        EXPECT_FALSE(runtime.block_on(own.call<std::string>({.path = "v1/echo", .body = "1"})));
        continue;
      }
      if (step != Granted) server.script(kToken, {.status = 401});
      DeviceClient& asking = step == OtherClientRefused ? other : own;
      EXPECT_EQ(runtime.block_on(asking.lasting_token(2h)).has_value(), step == Granted);
    }
    EXPECT_EQ(own.revoked(), each.revoked);
    EXPECT_EQ(other.revoked(), each.revoked);
  }
  // Signed out here, a credential is of no more use at once.
  mark_signed_out(fingerprint(credential));
  EXPECT_TRUE(new_client().revoked());
}

TEST_F(DeviceClientTest, BadAnswersGiveTheirTextsAndLeaveTheCacheAlone) {
  const std::pair<Response, std::string> kCases[] = {
      {{.status = 503}, "unexpected HTTP status 503"},
      {{.status = 403, .fault = Fault::CutBody}, "unexpected HTTP status 403"},
      {{.status = 307, .headers = {{"Location", "/elsewhere"}}}, "unexpected HTTP status 307"},
      {{.fault = Fault::Drop}, kUnreadable},
      {{.body = R"("hello")", .fault = Fault::CutBody}, kUnreadable},
      {{.body = "<html>"}, kUnreadable},
      {{.body = R"({"expiresInSeconds":60})"}, kUnreadable},
      {{.body = R"({"accessToken":"a","expiresInSeconds":60} x)"}, kUnreadable},
      {{.body = R"({"accessToken":"a","accessToken":"b","expiresInSeconds":60})"}, kUnreadable},
      {token_answer("a\r\nX-Injected: 1", 3600), kUnreadable},
  };
  for (const auto& [answer, expected] : kCases) {
    SCOPED_TRACE(answer.body);
    client = new_client();
    server.script(kToken, answer);
    server.script(kEcho, answer);
    EXPECT_EQ(echo(), expected);
    EXPECT_EQ(echo(), expected);
    EXPECT_EQ(echo(), "hello");
    EXPECT_THAT(take_paths(), ElementsAre(kToken, kToken, kEcho, kEcho));
  }
}

TEST_F(DeviceClientTest, OutlivesAServerThatIsDownOrSilent) {
  server.refuse_connections();
  EXPECT_EQ(echo(), kUnreadable);
  server.accept_connections();
  EXPECT_EQ(echo(), "hello");

  server.route("POST", kEcho, [](const auto&) { return Response{.fault = Fault::Hang}; });
  EXPECT_EQ(echo(20ms), kUnreadable);
  EXPECT_FALSE(client.past_deadline());
}

TEST_F(DeviceClientTest, ADeadlineCutsOffEvenTheTokenRequestAndThenSendsNothing) {
  client.set_deadline(clock.steady_ms() + 20'000);
  EXPECT_EQ(echo(), "hello");
  clock.advance(20s);
  take_paths();
  EXPECT_EQ(echo(), kUnreadable);
  EXPECT_THAT(take_paths(), ElementsAre());
  client.set_deadline(std::nullopt);
  EXPECT_EQ(echo(), "hello");

  client = new_client();
  server.tamper(kToken, [](Response& answer) { answer.delay = 10s; });
  client.set_deadline(clock.steady_ms() + 20);
  EXPECT_FALSE(client.past_deadline());
  EXPECT_EQ(token(), kUnreadable);
  EXPECT_TRUE(client.past_deadline());
}

TEST_F(DeviceClientTest, HearsTheTimeFromSuccessfulAnswersButTheRepeat) {
  server.script(kToken, dated(503, 1));
  echo();
  EXPECT_EQ(clock_error::now_s(clock), std::nullopt);
  server.script(kEcho, dated(200, 2));
  echo();
  EXPECT_EQ(clock_error::now_s(clock), 2);

  for (const uint16_t refusal : {500, 503, 404, 400}) {
    server.script(kEcho, dated(refusal, 3));
    echo();
    EXPECT_EQ(clock_error::now_s(clock), 2) << refusal;
  }

  Response tainted = dated(200, 3);
  tainted.headers["Date"] += " \xc3\xa9";
  server.script(kEcho, tainted);
  echo();
  EXPECT_EQ(clock_error::now_s(clock), 2);

  server.script(kEcho, dated(200, 4));
  echo();
  EXPECT_EQ(clock_error::now_s(clock), 4);
  server.script(kEcho, dated(401, 5));
  server.tamper(kToken, [](Response& answer) { answer.headers["Date"] = ""; });
  server.script(kEcho, dated(200, 6));
  echo();
  EXPECT_EQ(clock_error::now_s(clock), 4);
}

TEST_F(DeviceClientTest, ASignedOutCredentialIsOfNoMoreUseEvenWithATokenInHand) {
  server.tamper(kEcho, [&](Response&) { mark_signed_out(fingerprint(credential)); });
  EXPECT_EQ(echo(), kRejected) << "the answer was still on its way";
  take_paths();
  EXPECT_EQ(token(), kRejected);
  client = new_client();
  EXPECT_EQ(echo(), kRejected);
  EXPECT_THAT(take_paths(), ElementsAre());

  credential = test::credential_of(org.devices.enrol());
  client = new_client();
  EXPECT_EQ(echo(), "hello");
}

TEST(ApiVersion, AnotherIsQuotedWithNothingATerminalWouldObey) {
  EXPECT_TRUE(check_api_version("v1"));
  EXPECT_EQ(text(check_api_version("v2é\"\\\n\x1b\xc2\x9b").error()),
            R"(ingestion protocol mismatch: server apiVersion "v2é\"\\\n\u{1b}\u{9b}")");
}

}  // namespace
}  // namespace vemlar::upload
