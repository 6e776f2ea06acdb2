#include "upload/diagnostics_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/crash_evidence.h"
#include "diagnostics/diagnostics.h"
#include "testing/sandbox.h"
#include "testserver/fixture.h"

namespace vemlar::diagnostics {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string kPath = "/v1/diagnostics";

// Each report's message is one letter, so a string stands for a list of them.
class Sender : public testing::Test, public test::ServerFixture {
 protected:
  void start(std::string_view letters) {
    for (const char letter : letters) record(dir_, clock, {.message = std::string(1, letter)});
    runtime.spawn(run_loop(data_.path(), new_client(), core::Notification()));
    ASSERT_EQ(clock.wait_for_alarms(), 20s);
  }

  // Runs the next cycle and gives its requests.
  std::vector<std::string> cycle() {
    server.forget_requests();
    clock.advance(clock.wait_for_alarms().value());
    EXPECT_EQ(clock.wait_for_alarms(), 300s);
    std::vector<std::string> sent;
    for (const auto& request : server.requests(kPath)) {
      const json::Value body = json::parse(request.body).value();
      sent.push_back(letters_of(json::from_value<std::vector<Report>>(body["reports"]).value()));
    }
    return sent;
  }

  std::string kept() const { return letters_of(pending(dir_)); }

  static std::string letters_of(const std::vector<Report>& reports) {
    std::string letters;
    for (const Report& report : reports) letters += report.message;
    return letters;
  }

  const test::TempDir data_;
  const std::filesystem::path dir_ = directory(data_.path());
};

TEST_F(Sender, DeliversFiveAtATimeAndDeletesOnlyTheAccepted) {
  start("abcdefghijkl");
  const std::vector<Report> reports = pending(dir_);
  server.tamper(kPath, [&](testserver::Response& answer) {
    answer = testserver::json_response(
        {{"apiVersion", "v1"}, {"accepted", json::Value::array({reports[1].id, reports[3].id})}});
  });
  EXPECT_THAT(cycle(), ElementsAre("abcde", "fghij", "kl"));
  EXPECT_EQ(kept(), "ace");
  EXPECT_THAT(cycle(), ElementsAre("ace"));
  EXPECT_EQ(kept(), "");
  EXPECT_EQ(json::Value(org.diagnostics.reports()), json::to_value(reports));
}

TEST_F(Sender, AFailureEndsOnlyItsCycleAndDeletesNothing) {
  start("abcdef");
  const std::string id = json::write(pending(dir_)[0].id);
  const std::pair<testserver::Response, std::string> failures[] = {
      {{.status = 503}, "unexpected HTTP status 503"},
      {{.status = 401}, "device credential rejected"},
      {{.body = R"({"apiVersion":"v1","accepted":[)" + id + ",1]}"}, "HTTP client error"},
      {{.body = R"({"apiVersion":"v2","accepted":[)" + id + "]}"},
       R"(ingestion protocol mismatch: server apiVersion "v2")"},
  };
  for (const auto& [answer, error] : failures) {
    server.script(kPath, answer, answer.status == 401 ? 2 : 1);
    testing::internal::CaptureStderr();
    EXPECT_THAT(cycle(), testing::Each("abcde"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vemlar-agent: diagnostics not sent, kept for later: " + error + "\n");
    EXPECT_EQ(kept(), "abcdef");
  }
  EXPECT_THAT(cycle(), ElementsAre("abcde", "f"));
}

TEST_F(Sender, WithNothingToSendOnlyTheHeartBeats) {
  write_marker(dir_, {});
  start("");
  cycle();
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_EQ(read_marker(dir_)->alive_at, clock.wall_ms() / 1000);
}

}  // namespace
}  // namespace vemlar::diagnostics
