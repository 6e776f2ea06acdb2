#include "upload/answers.h"

#include <gtest/gtest.h>

#include "testserver/fixture.h"

namespace vemlar::upload {
namespace {

const std::string kUnreadable = "HTTP client error";

struct Case {
  uint16_t status;
  std::string body;
  std::string outcome;
};

// The record written back as JSON, or the error's text.
template <typename T>
std::string shown(const Result<T>& result) {
  return result ? json::write(*result) : text(result.error());
}

template <typename T>
void expect_outcomes(Result<T> (*read)(const http::Response&), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(shown(read({.status = c.status, .body = c.body})), c.outcome) << c.body;
  }
}

TEST(Answers, RemindersAreTakenWholeOrNotAtAll) {
  const auto with = [](const std::string& lists) { return R"({"apiVersion":"v1",)" + lists + "}"; };
  const std::string full =
      with(R"("reminders":[{"id":-1,"title":"t","body":"","href":"h","sound":true}],"commands":)"
           R"([{"id":"c","kind":"view","ageSecs":2,"by":"b","recorded":true,"unattended":true}])");
  expect_outcomes(
      read_reminders,
      {{200, full, full},
       {200, with(R"("new":1)"), with(R"("reminders":[],"commands":[])")},
       {200,
        with(R"("reminders":[{"id":1,"title":"t","body":null,"new":1}],)"
             R"("commands":[{"id":"c","kind":"k","ageSecs":0,"by":null}])"),
        with(R"("reminders":[{"id":1,"title":"t","sound":false}],"commands":)"
             R"([{"id":"c","kind":"k","ageSecs":0,"recorded":false,"unattended":false}])")},
       {404, "gone", R"({"apiVersion":"","reminders":[],"commands":[]})"},
       {503, full, "unexpected HTTP status 503"},
       {200, R"({"apiVersion":"V1"})", R"(ingestion protocol mismatch: server apiVersion "V1")"},
       {200, "{}", kUnreadable},
       {200, with(R"("reminders":[{"id":1,"title":"t"},{"id":2}])"), kUnreadable},
       {200, with(R"("reminders":[{"id":1,"title":"t","sound":null}])"), kUnreadable},
       {200, with(R"("commands":[{"id":"c","kind":"k"}])"), kUnreadable},
       {200, with(R"("commands":[{"id":"c","kind":"k","ageSecs":-1}])"), kUnreadable}});
}

TEST(Answers, TheDayBecomesTheWindowsSummary) {
  const std::string empty = R"({"workedSeconds":0,"idleSeconds":null,"offlineApprovedSeconds":0,)"
                            R"("offlinePendingSeconds":0,"page":""})";
  expect_outcomes(read_day, {{200,
                              R"({"workedSeconds":1,"idleSeconds":2,"page":"p",)"
                              R"("offline":{"approvedSeconds":3,"pendingSeconds":4}})",
                              R"({"workedSeconds":1,"idleSeconds":2,"offlineApprovedSeconds":3,)"
                              R"("offlinePendingSeconds":4,"page":"p"})"},
                             {200, R"({"offline":{}})", empty},
                             {200, R"({"idleSeconds":null,"offline":null})", empty},
                             {200, R"({"page":null})", kUnreadable},
                             {404, "", "null"},
                             {401, "{}", "device credential rejected"}});
}

TEST(Answers, ARevokeIsDoneOnceTheServerNoLongerKnowsTheComputer) {
  const std::pair<uint16_t, std::string> kCases[] = {
      {200, ""},
      {204, ""},
      {401, ""},
      {404, "server does not support consent change"},
      {500, "unexpected HTTP status 500"},
      {403, "unexpected HTTP status 403"},
  };
  for (const auto& [status, outcome] : kCases) {
    const Result<void> revoked = read_revoke({.status = status, .body = "not json"});
    EXPECT_EQ(revoked ? "" : text(revoked.error()), outcome) << status;
  }
}

TEST(Answers, OfflineTimeLeavesOutWhatIsNotKnown) {
  EXPECT_EQ(json::write(OfflineTimeBody{"a", "b", "c"}), R"({"from":"a","to":"b","kind":"c"})");
  EXPECT_EQ(json::write(OfflineTimeBody{"a", "b", "c", 0, "n"}),
            R"({"from":"a","to":"b","kind":"c","clockErrS":0,"note":"n"})");
  expect_outcomes(
      read_answer<OfflineAnswer>,
      {{200, R"({"status":"no","reason":"late"})", R"({"status":"no","reason":"late"})"},
       {200, R"({"status":"pending"})", R"({"status":"pending"})"},
       {200, R"({"reason":"late"})", kUnreadable}});
}

class Revoke : public testing::Test, public test::ServerFixture {};

TEST_F(Revoke, StopsTheComputersTokensAndCountsAFinal401AsDone) {
  ASSERT_TRUE(runtime.block_on(client.revoke_device()));
  EXPECT_EQ(server.requests("/v1/devices/revoke").back().body, R"({"apiVersion":"v1"})");
  // Its token and its secret are both refused now.
  EXPECT_EQ(text(runtime.block_on(client.revoke_device()).error()), "device credential rejected");
  EXPECT_EQ(server.requests("/v1/devices/revoke").size(), 2u);

  // A server that answers the repeat with 401 again has let the computer go as well.
  upload::DeviceClient other =
      upload::DeviceClient::create(runtime, server.url(), test::credential_of(org.devices.enrol()))
          .value();
  server.script("/v1/devices/revoke", testserver::refusal(401, ""), 2);
  EXPECT_TRUE(runtime.block_on(other.revoke_device()));
}

class LockEvents : public testing::Test, public test::ServerFixture {
 protected:
  std::string send(const LockEvent& event) {
    return shown(runtime.block_on(client.lock_event(event)));
  }
};

TEST_F(LockEvents, AreSentInTheirExactForm) {
  using Kind = LockEvent::Kind;
  const std::tuple<LockEvent, std::string, std::string> cases[] = {
      {{Kind::Locked}, R"({"apiVersion":"v1","event":"locked","reason":"idle"})", "false"},
      {{Kind::ClockedOut}, R"({"apiVersion":"v1","event":"clocked_out"})", "false"},
      {{Kind::Code, "012345"}, R"({"apiVersion":"v1","code":"012345","event":"code"})", "true"},
  };
  for (const auto& [event, body, unlocked] : cases) {
    EXPECT_EQ(send(event), unlocked);
    EXPECT_EQ(server.requests("/v1/lock").back().body, body);
  }
}

TEST_F(LockEvents, OnlyAClearYesUnlocks) {
  const Case cases[] = {{200, "{}", "false"},
                        {403, R"({"unlocked":true})", "false"},
                        {200, "", kUnreadable},
                        {200, R"({"unlocked":null})", kUnreadable},
                        {500, R"({"unlocked":true})", "unexpected HTTP status 500"}};
  for (const Case& c : cases) {
    server.script("/v1/lock", {.status = c.status, .body = c.body});
    EXPECT_EQ(send({LockEvent::Kind::Code, "012345"}), c.outcome) << c.status << c.body;
  }
}

}  // namespace
}  // namespace vemlar::upload
