#include "model/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "testing/sandbox.h"

namespace vemlar::session {
namespace {

const SessionState kWorking{.since_ms = 1000, .clocked_in = true};
const SessionState kOnBreak{.since_ms = -5, .paused_since_ms = INT64_MAX, .clocked_in = true};

TEST(SessionFile, RoundTripsInItsExactForm) {
  const std::pair<SessionState, std::string> cases[] = {
      {kWorking, R"({"clocked_in":true,"since_ms":1000,"paused_since_ms":null})"},
      {kOnBreak, R"({"clocked_in":true,"since_ms":-5,"paused_since_ms":9223372036854775807})"},
      {{}, R"({"clocked_in":false,"since_ms":null,"paused_since_ms":null})"},
  };
  const test::TempDir dir;
  for (const auto& [state, text] : cases) {
    persist::save(dir.path(), state);
    EXPECT_EQ(core::read_file(dir / "session.json"), text);
    EXPECT_EQ(persist::load(dir.path()), state) << text;
  }
}

TEST(SessionFile, ADamagedFileKeepsOnlyAClockInThatIsBeyondDoubt) {
  const std::pair<std::string, SessionState> cases[] = {
      {"", {}},
      {R"({"clocked_in": true,"since_ms":1000})", {}},
      {R"({"clocked_in":false,"since_ms":1000})", {}},
      {R"({"clocked_in":true,"since_ms":null})", {}},
      {R"({"clocked_in":true,"since_ms":10)", {}},
      {R"({"clocked_in":true,"paused_since_ms":1000})", {}},
      {"{\"clocked_in\":true,\"since_ms\":1000}\xff", {}},
      {R"({"clocked_in":true,"since_ms": +1000 ,"paused_since_ms":soon})", kWorking},
      {R"({"paused_since_ms":9223372036854775808,"clocked_in":true,"since_ms":1000})", kWorking},
  };
  const test::TempDir dir;
  EXPECT_EQ(persist::load(dir.path()), SessionState{});
  for (const auto& [text, state] : cases) {
    test::put_file(dir / "session.json", text);
    EXPECT_EQ(persist::load(dir.path()), state) << text;
  }
}

TEST(SessionFile, AFailedSaveIsPrinted) {
  const test::TempDir dir;
  testing::internal::CaptureStderr();
  persist::save(dir / "missing", kWorking);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::StartsWith("vemlar-agent: could not save the session: "));
}

TEST(Session, AClockOutEndsOnlyTheSessionItWasMeantFor) {
  const SharedSession session = shared_session();
  session.set(kWorking);
  EXPECT_EQ(clock_out_if(session, 999), kWorking);
  EXPECT_EQ(clock_out_if(session, 1000), SessionState{});
  EXPECT_EQ(read_session(session), SessionState{});
}

TEST(Session, WorkingTimeEndsWithABreakOrAfterTwelveHours) {
  EXPECT_TRUE(is_working_time(kWorking, 1000 + 43'199'999));
  EXPECT_FALSE(is_working_time(kWorking, 1000 + 43'200'000));
  EXPECT_FALSE(is_working_time(kOnBreak, 0));
  EXPECT_FALSE(is_working_time({}, 0));
}

}  // namespace
}  // namespace vemlar::session
