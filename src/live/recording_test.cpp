#include "live/recording.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "live/live_fixture.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testserver::RelayStep;

const RelayStep kUnavailable{.status = 503};
const RelayStep kRejected{.status = 401};
const RelayStep kNotStored{.body = R"({"apiVersion":"v1","recorded":false})"};

class RecordingUploadTest : public testing::Test, public test::LiveFixture {
 protected:
  struct Outcome {
    std::vector<int64_t> pauses_ms;
    bool failed = false;
    std::vector<std::string> sent;  // "track.seq" of every request, in order.
  };

  // Queues chunks of screens 0 and 1, closes the channel and lets the uploader drain it.
  Outcome upload(const std::vector<std::pair<size_t, uint32_t>>& chunks, Ctx context) {
    auto [sender, receiver] = stream::record::chunk_channel(chunks.size() + 1);
    for (const auto& [screen, sequence] : chunks) {
      EXPECT_TRUE(sender.try_send({.bytes = {static_cast<uint8_t>(sequence)},
                                   .screen = screen,
                                   .sequence = sequence}));
    }
    { const auto closing = std::move(sender); }
    const auto failed = std::make_shared<std::atomic<bool>>(false);
    const core::Notification done = spawn_uploader(app, context, "31", std::move(receiver), failed);
    Outcome outcome;
    while (!done.latched()) {
      if (const auto left = clock.next_alarm()) {
        outcome.pauses_ms.push_back(left->count());
        clock.advance(*left);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    outcome.failed = failed->load();
    for (const auto& chunk : org.recording.chunks()) {
      EXPECT_EQ(chunk.view, "31");
      outcome.sent.push_back(chunk.track + "." + chunk.seq);
    }
    return outcome;
  }
};

TEST_F(RecordingUploadTest, ChunksGoOneAtATimeInTheirOrderAndTheTaskEndsWithTheChannel) {
  const Outcome outcome = upload({{0, 0}, {1, 0}, {0, 1}}, ctx());
  EXPECT_THAT(outcome.sent, ElementsAre("0.0", "1.0", "0.1"));
  EXPECT_TRUE(outcome.pauses_ms.empty());
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(org.recording.chunks()[2].body, "\x01");
}

TEST_F(RecordingUploadTest, FailedTriesPauseAndGiveUpAsTheAnswerSays) {
  struct Case {
    std::string name;
    std::vector<RelayStep> answers;
    std::vector<int64_t> pauses_ms;
    bool failed;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"no answer, then stored", {RelayStep::silent()}, {1000}, false, {"0.0", "0.0", "0.1"}},
      {"three 503s", {kUnavailable, kUnavailable, kUnavailable}, {1000, 2000, 4000}, true,
       {"0.0", "0.0", "0.0"}},
      {"rejected twice", {kRejected, kRejected}, {}, true, {"0.0", "0.0"}},
      {"not stored", {kNotStored}, {}, true, {"0.0"}},
      {"404 that reads", {{.status = 404, .body = R"({"apiVersion":"v1"})"}}, {}, true, {"0.0"}},
      {"404 that does not read, then stored", {{.status = 404, .body = "gone"}}, {1000}, false,
       {"0.0", "0.0", "0.1"}},
      {"another version", {{.body = R"({"apiVersion":"v2","recorded":true})"}}, {1000}, false,
       {"0.0", "0.0", "0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveFixture fresh;
    fresh.org.recording.script(c.answers);
    auto [sender, receiver] = stream::record::chunk_channel(4);
    ASSERT_TRUE(sender.try_send({.bytes = {1}, .screen = 0, .sequence = 0}));
    ASSERT_TRUE(sender.try_send({.bytes = {2}, .screen = 0, .sequence = 1}));
    { const auto closing = std::move(sender); }
    const auto failed = std::make_shared<std::atomic<bool>>(false);
    const core::Notification done =
        spawn_uploader(fresh.app, fresh.ctx(), "31", std::move(receiver), failed);
    std::vector<int64_t> pauses_ms;
    while (!done.latched()) {
      if (const auto left = fresh.clock.next_alarm()) {
        pauses_ms.push_back(left->count());
        fresh.clock.advance(*left);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    std::vector<std::string> sent;
    for (const auto& chunk : fresh.org.recording.chunks()) sent.push_back(chunk.track + "." + chunk.seq);
    EXPECT_EQ(pauses_ms, c.pauses_ms);
    EXPECT_EQ(failed->load(), c.failed);
    // Once failed, the chunks after are taken and dropped unsent.
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(RecordingUploadTest, AClientThatCannotBeMadeFailsTheRecordingBeforeAnyChunk) {
  Ctx refused = ctx();
  refused.api_base = "http://example.org";
  const Outcome outcome = upload({{0, 0}}, refused);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.sent.empty());
}

}  // namespace
}  // namespace vemlar::live
