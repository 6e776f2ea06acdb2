#include "upload/upload.h"

#include <chrono>

#include <gmock/gmock.h>

#include "upload/sent.h"
#include "upload/upload_fixture.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;
using core::Uuid;
using queue::ItemKind;
using testing::ElementsAre;
using testing::IsEmpty;
using testserver::Fault;
using testserver::Response;
using Kind = UploadError::Kind;

constexpr PacksWire kLimits{.max_bytes = 1'000'000, .max_shots = 10, .flush_seconds = 300};

// A record that is still queued and not leased.
auto waits(const Uuid& id, int64_t attempts, const std::string& error) {
  using test::OutboxRow;
  return AllOf(testing::Field(&OutboxRow::id, id), testing::Field(&OutboxRow::attempts, attempts),
               testing::Field(&OutboxRow::last_error, error),
               testing::Field(&OutboxRow::leased_until, 0));
}

struct UploadTest : testing::Test, test::UploadFixture {
  Result<UploadCounts> plain_pass() { return runtime.block_on(upload_once(client, *queue, {})); }
  Result<UploadCounts> pack_pass(bool forced = true) {
    return runtime.block_on(drain_with_packs(client, *queue, {}, kLimits, 60, forced));
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    return paths;
  }
};

TEST_F(UploadTest, ALeaseGoesAsBlobsAndThenOneBatch) {
  const std::string picture("\xff\xd8\0\x01", 4);
  const std::vector ids = {add_window(), add_screenshot(picture),
                           add(ItemKind::SessionPaused, "{}"), add_screenshot()};

  EXPECT_EQ(plain_pass(), (UploadCounts{.leased = 4, .sent = 4, .accepted = 4}));
  EXPECT_THAT(paths(), ElementsAre("/v1/devices/token", "/v1/blobs", "/v1/blobs", "/v1/ingest"));
  EXPECT_EQ(server.requests("/v1/blobs")[0].body,
            R"({"apiVersion":"v1","format":"jpeg","dataBase64":"/9gAAQ==","eventId":")" +
                ids[1].to_string() + "\"}");
  ASSERT_EQ(org.intake.ids(), ids);
  EXPECT_EQ(org.intake.records()[1].picture, picture);
  EXPECT_THAT(queue.rows(), IsEmpty());
  EXPECT_TRUE(sent::all_confirmed(ids));

  server.forget_requests();
  EXPECT_EQ(plain_pass(), UploadCounts{});
  EXPECT_THAT(paths(), IsEmpty());
}

TEST_F(UploadTest, BrokenRecordsAreNeverSentAndHoldNoOtherBack) {
  const Uuid unreadable = add(ItemKind::Screenshot, "\xff");
  const Uuid nameless = add_window("");
  const Uuid blank = add_screenshot("");
  const Uuid too_large = add_screenshot();
  server.script("/v1/blobs", {.status = 413});
  const Uuid sound = add_screenshot();

  EXPECT_EQ(plain_pass(), (UploadCounts{.leased = 5, .sent = 1, .accepted = 1, .failed = 4}));
  EXPECT_THAT(paths(), ElementsAre("/v1/devices/token", "/v1/blobs", "/v1/blobs", "/v1/ingest"));
  EXPECT_THAT(org.intake.ids(), ElementsAre(sound));
  const std::string text = "wire encode or blob upload failed";
  EXPECT_THAT(queue.rows(), ElementsAre(waits(unreadable, 1, text), waits(nameless, 1, text),
                                        waits(blank, 1, text), waits(too_large, 1, text)));
}

TEST_F(UploadTest, OnlyWhatWasBothSentAndAcceptedIsDeleted) {
  const Uuid taken = add_window();
  const Uuid left_out = add_window();
  const Uuid never_sent = add_window();
  const json::Value listed = {taken.to_string(), taken.to_string(), never_sent.to_string()};
  server.script("/v1/ingest",
                testserver::json_response({{"apiVersion", "v1"}, {"accepted", listed}}));

  EXPECT_EQ(runtime.block_on(upload_once(client, *queue, {.max_items = 2})),
            (UploadCounts{.leased = 2, .sent = 2, .accepted = 1, .rejected = 1}));
  EXPECT_THAT(queue.rows(),
              ElementsAre(waits(left_out, 1, "rejected by server"), waits(never_sent, 0, "")));
  EXPECT_FALSE(sent::all_confirmed({&left_out, 1}));
}

TEST_F(UploadTest, NothingIsLeasedWithoutAToken) {
  const Uuid id = add_screenshot();
  server.refuse_connections();
  EXPECT_EQ(plain_pass(), fail(Kind::HttpClient));
  EXPECT_EQ(pack_pass(), fail(Kind::HttpClient));
  EXPECT_THAT(queue.rows(), ElementsAre(waits(id, 0, "")));
}

// A record on its last attempt shows the difference: only a refusal makes it a dead letter, and a
// rejected credential is none.
TEST_F(UploadTest, PassingTroubleReleasesRecordsAndARefusalCountsAnAttempt) {
  struct Case {
    Response answer;
    UploadError error;
    int64_t attempts_after;
  };
  const auto status = [](uint16_t code, int64_t attempts_after) {
    return Case{{.status = code}, {Kind::UnexpectedStatus, code}, attempts_after};
  };
  const Case cases[] = {
      {{.fault = Fault::Drop}, {Kind::HttpClient}, 19},
      {{.body = "<html>Sign in to this network</html>"}, {Kind::HttpClient}, 19},
      status(408, 19),
      status(429, 19),
      status(500, 19),
      status(400, 20),
      status(499, 20),
      {{.status = 401}, {Kind::CredentialRejected}, 19},
      {{.body = R"({"apiVersion":"v2","accepted":[],"blobRef":""})"},
       {Kind::ProtocolMismatch, 0, "v2"},
       20},
  };
  const std::pair<std::string, std::string> endpoints[] = {
      {"/v1/blobs", "wire encode or blob upload failed"},
      {"/v1/ingest", "upload failed"},
      {"/v1/packs", "pack upload failed"},
  };
  const Uuid id = add_screenshot();
  for (const auto& [path, error_text] : endpoints) {
    for (const Case& each : cases) {
      SCOPED_TRACE(path + ": " + text(each.error));
      test::alter_queue(queue.path(), "UPDATE outbox SET attempts = 19, next_attempt_at = 0");
      server.script(path, each.answer, each.answer.status == 401 ? 2 : 1);
      const auto result = path == "/v1/packs" ? pack_pass() : plain_pass();
      if (path == "/v1/blobs" && each.error.kind != Kind::CredentialRejected) {
        EXPECT_EQ(result, (UploadCounts{.leased = 1, .failed = 1}));
      } else {
        EXPECT_EQ(result, core::fail(each.error));
      }
      EXPECT_THAT(queue.rows(), ElementsAre(waits(id, each.attempts_after, error_text)));
    }
  }
}

// The server keeps a picture that it took although the batch after it failed: a retry, even after
// a restart, names it by its reference and posts only the batch.
TEST_F(UploadTest, ARetriedBatchPostsNoPictureTheServerHasTaken) {
  for (const bool packs : {false, true}) {
    SCOPED_TRACE(packs ? "beside the packs" : "alone");
    server.forget_requests();
    org.intake.forget_records();
    // Without a thumbnail, so that it takes the picture's way beside the packs too.
    const std::vector ids = {add_screenshot("one", ""), add_screenshot("two", "")};
    server.script("/v1/ingest", {.status = 503});
    const auto pass = [&] { return packs ? pack_pass() : plain_pass(); };
    EXPECT_EQ(pass().error().status, 503);
    EXPECT_EQ(server.requests("/v1/blobs").size(), 2);

    queue.close();  // A restart.
    queue.open();
    clock.advance(8s);
    EXPECT_EQ(pass(), (UploadCounts{.leased = 2, .sent = 2, .accepted = 2}));
    EXPECT_EQ(server.requests("/v1/blobs").size(), 2);
    EXPECT_EQ(server.requests("/v1/ingest").size(), 2);
    ASSERT_EQ(org.intake.ids(), ids);
    EXPECT_EQ(org.intake.records()[0].picture, "one");
    EXPECT_EQ(org.intake.records()[1].picture, "two");
    EXPECT_THAT(queue.rows(), IsEmpty());
  }
}

// A server that no longer has the picture leaves the event out; the next attempt posts it again.
TEST_F(UploadTest, APictureWhoseReferenceIsRefusedIsPostedAgain) {
  const Uuid id = add_screenshot("picture", "");
  server.script("/v1/ingest", {.status = 503});
  EXPECT_EQ(plain_pass().error().status, 503);
  org.intake.forget_blobs();

  clock.advance(8s);
  EXPECT_EQ(plain_pass(), (UploadCounts{.leased = 1, .sent = 1, .rejected = 1}));
  EXPECT_EQ(server.requests("/v1/blobs").size(), 1);
  EXPECT_THAT(queue.rows(), ElementsAre(waits(id, 2, "rejected by server")));

  clock.advance(16s);
  EXPECT_EQ(plain_pass(), (UploadCounts{.leased = 1, .sent = 1, .accepted = 1}));
  const auto posts = server.requests("/v1/blobs");
  ASSERT_EQ(posts.size(), 2);
  EXPECT_EQ(posts[0].body, posts[1].body);
  ASSERT_THAT(org.intake.ids(), ElementsAre(id));
  EXPECT_EQ(org.intake.records()[0].picture, "picture");
}

TEST_F(UploadTest, ARejectedCredentialEndsThePassAtOnceAndBlamesNoRecord) {
  const Uuid shot = add_screenshot();
  const Uuid window = add_window();
  server.script("/v1/blobs", {.status = 401}, 2);
  EXPECT_EQ(plain_pass(), fail(Kind::CredentialRejected));
  EXPECT_THAT(paths(),
              ElementsAre("/v1/devices/token", "/v1/blobs", "/v1/devices/token", "/v1/blobs"));
  const auto rows = queue.rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_THAT(rows[0], waits(shot, 1, "wire encode or blob upload failed"));
  EXPECT_EQ(rows[1].id, window);
  EXPECT_EQ(rows[1].attempts, 0);
}

TEST_F(UploadTest, ARecordThatCouldNotBeDeletedIsNotNotedAsSent) {
  const Uuid id = add_window();
  test::alter_queue(queue.path(),
                    "CREATE TRIGGER stuck BEFORE DELETE ON outbox "
                    "BEGIN SELECT RAISE(ABORT, 'stuck'); END");
  EXPECT_EQ(plain_pass(), fail(Kind::Queue));
  EXPECT_FALSE(sent::all_confirmed({&id, 1}));
}

TEST_F(UploadTest, ScreenshotsWaitForTheirFlushWhileOtherRecordsGo) {
  const Uuid first = add_screenshot("first", "1");
  const Uuid narrow = add_screenshot("narrow", "");
  const Uuid refused = add_screenshot();
  const Uuid last = add_screenshot("last", "4");
  const Uuid window = add_window();
  org.intake.refuse(refused);

  EXPECT_EQ(pack_pass(/*forced=*/false), (UploadCounts{.leased = 1, .sent = 1, .accepted = 1}));
  clock.advance(360s);
  server.forget_requests();
  EXPECT_EQ(pack_pass(/*forced=*/false),
            (UploadCounts{.leased = 4, .sent = 4, .accepted = 3, .rejected = 1}));

  EXPECT_THAT(paths(), ElementsAre("/v1/blobs", "/v1/ingest", "/v1/packs"));
  ASSERT_THAT(org.intake.ids(), ElementsAre(window, narrow, first, last));
  EXPECT_EQ(org.intake.records()[3].picture, "last");
  EXPECT_EQ(org.intake.records()[3].thumbnail, "4");
  EXPECT_THAT(queue.rows(), ElementsAre(waits(refused, 1, "picture refused")));
}

TEST_F(UploadTest, APackWhoseAnswerWasLostGoesAgainUnderTheSameId) {
  add_screenshot();
  add_screenshot();
  ASSERT_TRUE(runtime.block_on(client.access_token()));
  server.tamper("/v1/packs", [](Response& answer) { answer.fault = Fault::CutBody; });
  EXPECT_EQ(pack_pass(), fail(Kind::HttpClient));
  clock.advance(8s);
  EXPECT_EQ(pack_pass(), (UploadCounts{.leased = 2, .sent = 2, .accepted = 2}));
  const auto posts = server.requests("/v1/packs");
  ASSERT_EQ(posts.size(), 2);
  EXPECT_EQ(posts[0].body, posts[1].body);
}

TEST_F(UploadTest, AFailedPostEndsThePassButAPackThatCannotBeFramedDoesNot) {
  const Uuid timeless = add_screenshot();
  test::alter_queue(queue.path(), "UPDATE outbox SET created_at = -9000000000000000000");
  const Uuid yesterday = add_screenshot();
  clock.advance(24h);
  const Uuid today = add_screenshot();
  server.script("/v1/packs", {.status = 503});

  EXPECT_EQ(pack_pass().error().status, 503);
  const auto rows = queue.rows();
  ASSERT_THAT(rows, ElementsAre(waits(timeless, 1, "pack framing failed"),
                                waits(yesterday, 1, "pack upload failed"), testing::_));
  EXPECT_EQ(rows[2].leased_until, clock.wall_ms() + 300'000);

  clock.advance(300s);
  EXPECT_EQ(pack_pass(), (UploadCounts{.leased = 3, .sent = 2, .accepted = 2, .failed = 1}));
  EXPECT_THAT(org.intake.ids(), ElementsAre(yesterday, today));
}

TEST(PictureTimeout, GrowsWithTheBodyWithinBounds) {
  EXPECT_EQ(timeout_for_pictures(1'048'576), 30s);
  EXPECT_EQ(timeout_for_pictures(10'000'000), 152s);
  EXPECT_EQ(timeout_for_pictures(20'000'000), 240s);
}

}  // namespace
}  // namespace vemlar::upload
