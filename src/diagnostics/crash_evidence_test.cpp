#include "diagnostics/crash_evidence.h"

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/manual_clock.h"
#include "diagnostics/diagnostics.h"
#include "platform/fake/fake_computer.h"
#include "testing/process.h"

namespace vemlar::diagnostics {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;

constexpr int64_t kNow = core::ManualClock::kDefaultWallMs / 1000;

// The files that one run leaves to the next.
struct Evidence {
  std::vector<Report> next_start(std::optional<int64_t> booted_at = 0) const {
    platform::FakeComputer computer;
    computer.facts.boot_time_s = booted_at;
    begin_run(data.path(), core::ManualClock(), computer);
    EXPECT_EQ(read_marker(dir), (Marker{kNow, kNow, "0.11.0"}));
    EXPECT_FALSE(exists(dir / "last-signal"));
    return pending(dir);
  }

  test::TempDir data;
  std::filesystem::path dir = directory(data.path());
};

TEST(CrashCheck, TheReportInItsExactForm) {
  const Evidence evidence;
  write_marker(evidence.dir, {.started_at = 0, .alive_at = 90'125, .version = "0.9.0"});
  test::put_file(evidence.data / "diagnostics.log", "a start\n");

  const Report report = evidence.next_start().at(0);
  EXPECT_EQ(report.kind, Kind::Crash);
  EXPECT_EQ(report.message, "Vemlar ended without a clean exit");
  EXPECT_EQ(report.detail,
            "The run before this one did not exit by its own doing: it crashed, or it was "
            "force-quit, while the computer stayed up.\n"
            "how        no crash signal was caught: it was force-quit, killed, or ended by the "
            "system (none of those can be caught)\n"
            "version    0.9.0\n"
            "started    1970-01-01T00:00:00Z\n"
            "last alive 1970-01-02T01:02:05Z (within five minutes of the end)\n"
            "ran for    about 25h 02m\n"
            "Nothing was recorded from the end of that run until this start.");
  EXPECT_EQ(report.attachment, "a start");
}

TEST(CrashCheck, TheDetailFollowsTheEvidence) {
  struct Case {
    char signal;
    int64_t started_at;
    std::string line;
  };
  const Case cases[] = {
      {SIGILL, 0, "how        it crashed: SIGILL, an illegal instruction\n"},
      {SIGTRAP, 0, "how        it crashed: SIGTRAP, a runtime check that failed\n"},
      {SIGFPE, 0, "how        it crashed: SIGFPE, an arithmetic fault\n"},
      {SIGBUS, 0, "how        it crashed: SIGBUS, a bad memory access\n"},
      {10, 0, "how        signal 10\n"},
      {0, 9000, "ran for    about 0h 00m\n"},
      {0, 253'402'300'800, "started    253402300800\n"},
      {0, INT64_MIN, "started    -9223372036854775808\n"},
  };
  for (const Case& c : cases) {
    const Evidence evidence;
    write_marker(evidence.dir, {.started_at = c.started_at, .alive_at = 60});
    test::put_file(evidence.dir / "last-signal", std::string(1, c.signal));
    EXPECT_THAT(evidence.next_start().at(0).detail, HasSubstr(c.line));
  }
}

TEST(CrashCheck, OnlyARunKnownToHaveOutlivedTheBootIsACrash) {
  const std::string marker = R"({"started_at":1,"alive_at":500,"version":"1"})";
  const std::tuple<std::string, std::optional<int64_t>, size_t> cases[] = {
      {marker, 500, 1}, {marker, 501, 0}, {marker, std::nullopt, 0}, {R"({"alive_at":500})", 0, 0}};
  for (const auto& [text, booted_at, reports] : cases) {
    const Evidence evidence;
    test::put_file(evidence.dir / "running.json", text);
    test::put_file(evidence.dir / "last-signal", "\x0b");
    EXPECT_EQ(evidence.next_start(booted_at).size(), reports) << text << booted_at.value_or(-1);
  }
}

TEST(CrashCheck, TheHeartbeatMovesAMarkerButMakesNone) {
  const Evidence evidence;
  write_marker(evidence.dir, {1, 2, "old"});
  still_alive(evidence.data.path(), core::ManualClock(7'999));
  EXPECT_EQ(core::read_file(evidence.dir / "running.json"),
            R"({"started_at":1,"alive_at":7,"version":"old"})");

  clean_exit(evidence.data.path());
  still_alive(evidence.data.path(), core::ManualClock());
  EXPECT_TRUE(is_empty(evidence.dir));
}

TEST(CrashEvidence, AStackOverflowIsCaughtOnAnyThread) {
  for (const char* way : {"overflow", "thread-overflow"}) {
    const Evidence evidence;
    test::Process child({test::program_path("crash_test_child"), evidence.data.path(), way});
    EXPECT_EQ(child.wait(), -SIGSEGV) << way;
    EXPECT_THAT(evidence.next_start().at(0).detail, HasSubstr("SIGSEGV")) << way;
  }
}

TEST(CrashEvidence, APanicHasOneReportAndACrashThatFollowsPointsToIt) {
  struct Case {
    std::string way, message, thread;
    bool fatal;
  };
  const std::string here = "panicked at .*crash_test_child.cpp:[0-9]+:0: ";
  const Case cases[] = {
      {"check", here + "check failed: 1 == 2", "main", true},
      {"thread-escape", here + "out of luck", "vemlar-test", false},
      {"foreign-escape", "panicked at <unknown>:0:0: a panic with no message", "unnamed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    const Evidence evidence;
    test::put_file(evidence.data / "diagnostics.log", "a start\n");
    test::Process child({test::program_path("crash_test_child"), evidence.data.path(), c.way});
    EXPECT_EQ(child.wait(), c.fatal ? -SIGABRT : 0);
    EXPECT_THAT(child.output(), HasSubstr("vemlar-agent: panicked at "));

    const std::vector<Report> panics = pending(evidence.dir);
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0].kind, Kind::Panic);
    EXPECT_THAT(panics[0].message, MatchesRegex(c.message));
    EXPECT_THAT(panics[0].detail,
                ContainsRegex("^thread " + c.thread + " panicked at .*:\n.+\n\n +0: .*0x"));
    EXPECT_EQ(panics[0].attachment, "a start");

    forget(evidence.dir, {panics[0].id});
    const std::vector<Report> crashes = evidence.next_start();
    ASSERT_EQ(crashes.size(), c.fatal ? 1u : 0u);
    for (const Report& crash : crashes) EXPECT_THAT(crash.detail, HasSubstr("crashed: a panic"));
  }
}

}  // namespace
}  // namespace vemlar::diagnostics
