#include "upload/live.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testserver/fixture.h"
#include "upload/client.h"

namespace vemlar::upload {
namespace {

using testserver::Response;

const std::string kLive = "/v1/live";
const std::string kToken = "/v1/devices/token";

std::string outcome(const Result<LiveAnswer>& answer) {
  if (!answer) return text(answer.error());
  if (!answer->go) return "stop:" + answer->reason;
  return std::string("go") + (answer->pictures ? " pictures" : "") +
         (answer->viewer_key ? " key=" + *answer->viewer_key : "");
}

TEST(LiveAnswerReadingTest, ReadsTheRelaysAnswersStrictly) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {200, R"({"apiVersion":"v1","live":"go"})", "go"},
      {200, R"({"apiVersion":"v1","live":"go","pictures":true,"viewerKey":"k","reason":"x"})",
       "go pictures key=k"},
      {200, R"({"apiVersion":"v1","live":"stop"})", "stop:"},
      {200, R"({"apiVersion":"v1","live":"stop","reason":null})", "stop:"},
      {200, R"({"apiVersion":"v1","live":"Go","reason":"ended"})", "stop:ended"},
      {200, R"({"apiVersion":"v1","live":"go","watching":255,"other":[1]})", "go"},
      {200, R"({"apiVersion":"v1","live":"go","watching":null,"viewerKey":null})", "go"},
      {200, R"({"apiVersion":"v1","live":"go"}  )" "\r\n\t", "go"},
      {200, R"({"apiVersion":"v1","live":"go","watching":256})", "HTTP client error"},
      {200, R"({"apiVersion":"v1","live":"go","watching":-1})", "HTTP client error"},
      {200, R"({"apiVersion":"v1","live":"go","pictures":null})", "HTTP client error"},
      {200, R"({"apiVersion":"v1","live":"go","live":"go"})", "HTTP client error"},
      {200, R"({"apiVersion":"v1","live":"go"}x)", "HTTP client error"},
      {200, R"({"apiVersion":"v1"})", "HTTP client error"},
      {200, R"({"apiVersion":"v1","live":1})", "HTTP client error"},
      {200, R"({"apiVersion":"v2","live":"go"})",
       R"(ingestion protocol mismatch: server apiVersion "v2")"},
      {409, R"({"apiVersion":"v1","live":"go"})", "unexpected HTTP status 409"},
      {401, R"({"apiVersion":"v1","live":"go"})", "device credential rejected"},
  };
  for (const Case& c : cases) {
    const http::Response answer{.status = c.status, .body = c.body};
    const Result<LiveResponse> read = read_live(answer);
    const Result<LiveAnswer> decided =
        read ? Result<LiveAnswer>(LiveAnswer::of(*read)) : core::fail(read.error());
    EXPECT_EQ(outcome(decided), c.expected) << c.body;
  }
}

TEST(LiveAnswerReadingTest, RecordingsTransfersAndSignallingReadTheirOwnStatuses) {
  const auto answer = [](uint16_t status, std::string body) {
    return http::Response{.status = status, .body = std::move(body)};
  };
  const auto said = [](const auto& result) -> std::string {
    if (!result) return text(result.error());
    return *result ? "true" : "false";
  };
  EXPECT_EQ(said(read_recording(answer(200, R"({"apiVersion":"v1","recorded":true})"))), "true");
  EXPECT_EQ(said(read_recording(answer(200, R"({"apiVersion":"v1"})"))), "false");
  EXPECT_EQ(said(read_recording(answer(404, R"({"apiVersion":"v1","recorded":false})"))), "false");
  EXPECT_EQ(said(read_recording(answer(404, "not json"))), "HTTP client error");
  EXPECT_EQ(said(read_recording(answer(503, ""))), "unexpected HTTP status 503");
  EXPECT_EQ(said(read_recording(answer(401, ""))), "device credential rejected");
  EXPECT_EQ(said(read_transfer(answer(409, R"({"apiVersion":"v1","recorded":true})"))), "false");
  EXPECT_EQ(said(read_transfer(answer(404, R"({"apiVersion":"v1","recorded":true})"))),
            "unexpected HTTP status 404");

  const auto ice = read_ice(answer(409, R"({"apiVersion":"v1","reason":"no_viewer_key"})"));
  ASSERT_TRUE(ice);
  EXPECT_EQ(ice->refused, "no_viewer_key");
  EXPECT_FALSE(ice->ready);
  const auto keyed = read_ice(answer(200, R"({"apiVersion":"v1","viewerKey":"k","reason":"r"})"));
  ASSERT_TRUE(keyed && keyed->ready);
  EXPECT_TRUE(keyed->ready->first.empty());
  EXPECT_EQ(keyed->ready->second, "k");
  const auto keyless = read_ice(answer(200, R"({"apiVersion":"v1"})"));
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->refused, "");
  EXPECT_FALSE(keyless->ready);
  EXPECT_FALSE(read_ice(answer(200, R"({"apiVersion":"v1","iceServers":null})")));
  EXPECT_EQ(text(read_offer(answer(404, "")).error()), "unexpected HTTP status 404");

  const auto channel =
      read_channel(answer(409, R"({"apiVersion":"v1","channelId":7,"reason":"late"})"));
  ASSERT_TRUE(channel);
  EXPECT_FALSE(channel->second);
  EXPECT_EQ(channel->first.channel_id, 7);
  EXPECT_FALSE(read_channel(answer(200, R"({"apiVersion":"v1","channelId":65536})")));
}

class LiveRelayTest : public testing::Test, public test::ServerFixture {
 protected:
  Result<LiveAnswer> send(std::string view, std::optional<DeviceClient::Picture> picture = {},
                          std::optional<std::string> key = {}) {
    return runtime.block_on(client.live_send(std::move(view), picture, std::move(key)));
  }

  void answer_next(Response response) { server.script(kLive, std::move(response)); }
};

TEST_F(LiveRelayTest, ViewIdsThatNeedEncodingAreRefusedBeforeAnythingIsSent) {
  for (const std::string bad : {"", "123456789012345678901", "12a", " 12", "\u0661\u0662", "-1"}) {
    EXPECT_EQ(outcome(send(bad)), R"(ingestion protocol mismatch: server apiVersion "view id")")
        << bad;
    EXPECT_FALSE(runtime.block_on(client.live_end(bad, "too_old")));
    EXPECT_FALSE(runtime.block_on(client.live_record(bad, 0, 0, {})));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(outcome(send("12345678901234567890")), "go");
}

TEST_F(LiveRelayTest, HeartbeatsCarryNothingAndPicturesCarryTheirDisplayAndKey) {
  ASSERT_EQ(outcome(send("42")), "go");
  ASSERT_EQ(outcome(send("42", std::nullopt, "own-key")), "go");
  const std::vector<uint8_t> sealed = {1, 2, 3};
  ASSERT_EQ(outcome(send("42", DeviceClient::Picture{3, sealed}, "own-key")), "go");

  const auto posts = server.requests(kLive);
  ASSERT_EQ(posts.size(), 3U);
  EXPECT_EQ(posts[0].query, "view=42");
  EXPECT_EQ(posts[0].body, "");
  EXPECT_FALSE(posts[0].header("content-type"));
  EXPECT_FALSE(posts[0].header("x-vemlar-live-key"));
  EXPECT_EQ(posts[1].query, "view=42");
  EXPECT_EQ(posts[1].header("x-vemlar-live-key"), "own-key");
  EXPECT_FALSE(posts[1].header("content-type"));
  EXPECT_EQ(posts[2].query, "view=42&display=3");
  EXPECT_EQ(posts[2].header("content-type"), "application/octet-stream");
  EXPECT_EQ(posts[2].body, "\x01\x02\x03");
  EXPECT_EQ(org.live.posts("42", "picture").at(0).display, 3);

  // A key that would end its header cannot be sent at all.
  EXPECT_EQ(outcome(send("42", std::nullopt, "a\r\nX-Other: 1")), "HTTP client error");
}

TEST_F(LiveRelayTest, ARejectedTokenIsRenewedOnceAndTheRequestSentAgain) {
  ASSERT_EQ(outcome(send("7")), "go");
  server.forget_requests();
  answer_next(testserver::refusal(401, "expired"));
  EXPECT_EQ(outcome(send("7")), "go");
  std::vector<std::string> paths;
  for (const auto& request : server.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{kLive, kToken, kLive}));

  server.script(kLive, testserver::refusal(401, "gone"), 2);
  EXPECT_EQ(outcome(send("7")), "device credential rejected");
}

TEST_F(LiveRelayTest, WatchingIsKeptFromEveryReadAnswerUntilAnotherComes) {
  EXPECT_EQ(client.watching(), std::nullopt);
  org.live.script("9", {testserver::RelayStep::go({{"watching", 2}}),
                        testserver::RelayStep::go(),
                        {.body = R"({"apiVersion":"v2","live":"go","watching":5})"},
                        {.status = 409, .body = R"({"apiVersion":"v1","live":"go","watching":6})"},
                        testserver::RelayStep::stop({{"watching", 1}})});
  EXPECT_EQ(outcome(send("9")), "go");
  EXPECT_EQ(client.watching(), 2);
  EXPECT_EQ(outcome(send("9")), "go");
  EXPECT_EQ(client.watching(), 2);
  EXPECT_EQ(outcome(send("9")), R"(ingestion protocol mismatch: server apiVersion "v2")");
  EXPECT_EQ(outcome(send("9")), "unexpected HTTP status 409");
  EXPECT_EQ(client.watching(), 2);
  EXPECT_EQ(outcome(send("9")), "stop:");
  EXPECT_EQ(client.watching(), 1);
}

TEST_F(LiveRelayTest, EndReportsAndStatisticsSucceedOnAnyAnswerButARejection) {
  for (const uint16_t status : {200, 404, 500}) {
    answer_next({.status = status, .body = "not json"});
    EXPECT_TRUE(runtime.block_on(client.live_end("5", "relay_silent"))) << status;
    answer_next({.status = status});
    EXPECT_TRUE(runtime.block_on(client.live_stats("5", {{"b", 1}, {"a", 2}}))) << status;
  }
  server.script(kLive, testserver::refusal(401, "gone"), 2);
  EXPECT_EQ(text(runtime.block_on(client.live_end("5", "banner")).error()),
            "device credential rejected");
  answer_next({.fault = testserver::Fault::Drop});
  EXPECT_EQ(text(runtime.block_on(client.live_end("5", "banner")).error()), "HTTP client error");

  const auto posts = server.requests(kLive);
  EXPECT_EQ(posts[0].query, "view=5&end=relay_silent");
  EXPECT_FALSE(posts[0].header("content-type"));
  EXPECT_EQ(posts[1].query, "view=5&stats=1");
  EXPECT_EQ(posts[1].body, R"({"a":2,"b":1})");
  EXPECT_EQ(posts[1].header("content-type"), "application/json");
}

TEST_F(LiveRelayTest, TransferRecordsAreSortedJsonAndOnlyAStoredRecordCounts) {
  using testserver::RelayStep;
  const auto said = [](const Result<bool>& result) -> std::string {
    if (!result) return text(result.error());
    return *result ? "true" : "false";
  };
  org.live.script_transfers("3", {RelayStep::recorded(false), RelayStep::recorded(true, 409),
                                  RelayStep::recorded(true, 404), RelayStep::silent()});
  const json::Value record = {{"size", 12}, {"name", "a.txt"}, {"direction", "to_computer"}};
  EXPECT_EQ(said(runtime.block_on(client.live_transfer("3", record))), "false");
  EXPECT_EQ(said(runtime.block_on(client.live_transfer("3", record))), "false");
  EXPECT_EQ(said(runtime.block_on(client.live_transfer("3", record))),
            "unexpected HTTP status 404");
  EXPECT_EQ(said(runtime.block_on(client.live_transfer("3", record))), "HTTP client error");
  EXPECT_EQ(said(runtime.block_on(client.live_transfer("3", record))), "true");

  const auto posts = server.requests(kLive);
  ASSERT_EQ(posts.size(), 5U);
  EXPECT_EQ(posts[0].query, "view=3&transfer=1");
  EXPECT_EQ(posts[0].body, R"({"direction":"to_computer","name":"a.txt","size":12})");
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  const auto kept = org.live.transfers("3");
  ASSERT_EQ(kept.size(), 5U);
  EXPECT_EQ(kept[4].direction, "to_computer");
  EXPECT_EQ(kept[4].name, "a.txt");
  EXPECT_EQ(kept[4].size, 12);
}

TEST_F(LiveRelayTest, RecordingChunksAndSignallingStepsGoWhereTheyBelong) {
  const std::vector<uint8_t> chunk = {9, 8};
  EXPECT_EQ(runtime.block_on(client.live_record("3", 1, 4, chunk)), true);
  const auto chunks = org.recording.chunks();
  ASSERT_EQ(chunks.size(), 1U);
  EXPECT_EQ(chunks[0].view, "3");
  EXPECT_EQ(chunks[0].track, "1");
  EXPECT_EQ(chunks[0].seq, "4");
  EXPECT_EQ(chunks[0].body, "\x09\x08");

  server.script("/v1/live-rtc", testserver::json_response({{"apiVersion", "v1"}}, 409));
  const auto step = runtime.block_on(client.live_rtc_channel_step("3", "channel", std::nullopt));
  ASSERT_TRUE(step);
  EXPECT_FALSE(step->second);
  const auto sent = server.requests("/v1/live-rtc").at(0);
  EXPECT_EQ(sent.query, "view=3&step=channel");
  EXPECT_FALSE(sent.header("content-type"));
  EXPECT_EQ(sent.body, "");
}

}  // namespace
}  // namespace vemlar::upload
