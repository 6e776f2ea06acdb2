#include "diagnostics/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/manual_clock.h"
#include "platform/fake/fake_computer.h"
#include "startup/instance.h"
#include "testing/sandbox.h"

namespace vemlar::diagnostics {
namespace {

using testing::ElementsAre;

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  while (times-- > 0) text += piece;
  return text;
}

class Reports : public testing::Test {
 protected:
  void add(Kind kind, std::string message) {
    record(dir_, clock_, {.kind = kind, .message = std::move(message)});
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> all;
    for (const Report& report : pending(dir_)) all.push_back(report.message);
    return all;
  }

  test::TempDir data_;
  const std::filesystem::path dir_ = directory(data_.path());
  core::ManualClock clock_;
  platform::FakeComputer computer_;
};

TEST(Scrub, MasksUserNamesAndAddresses) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/Users/Ana Pop/x and C:\\Users\\ana\\y", "/Users/~/x and C:\\Users\\~\\y"},
      {"'/home/ana' \"/home/bo\" /home/cy is\nnext", "'/home/~' \"/home/~\" /home/~\nnext"},
      {"/Users//x /users/ana/ /home/", "/Users/~/x /users/ana/ /home/~"},
      {"/home/ana/home/bo", "/home/~/home/~"},
      {"ask é.a+b%c@ex-1.co_m... now", "ask é<address>... now"},
      {"a@b.c@d.e,f@g.h", "<address>@d.e,<address>"},
      {"root@host. @ex.com a@ a@@b.c", "root@host. @ex.com a@ a@@b.c"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(scrub(text), masked);
}

TEST_F(Reports, TheDormantAndSecondCopyReportsInTheirExactForm) {
  test::put_file(data_ / "diagnostics.log", "exe=/home/ana/agent\n");
  clock_.advance(core::Millis(250));
  dormant(data_.path(), clock_, computer_, "no queue", "no key");
  instance::report_second(dir_, clock_, computer_);

  const auto files = report_files(dir_);
  ASSERT_EQ(files.size(), 2u);
  const auto head = [](const std::filesystem::path& file) {
    return R"({"id":")" + file.stem().string() +
           R"(","kind":"error","occurredAt":"2026-01-01T00:00:00.25Z","agentVersion":"0.11.0",)"
           R"("os":"linux","osVersion":"Test Linux 1",)";
  };
  EXPECT_EQ(core::read_file(files[0]),
            head(files[0]) + R"("message":"Vemlar is running but not recording: no queue",)"
                             R"("detail":"no queue\nno key","attachment":"exe=/home/~/agent"})");
  EXPECT_EQ(core::read_file(files[1]),
            head(files[1]) +
                R"("message":"a second copy of Vemlar started","detail":"a second copy started )"
                R"(and quit: exe=/opt/vemlar/vemlar-agent packaged=false run_entry=none"})");
}

TEST_F(Reports, EveryTextIsScrubbedAndThenCutByCharacters) {
  record(dir_, clock_,
         {.os_version = repeated("é", 41),
          .message = " \ta@b.c \u2003\n" + repeated("🙂", 291),
          .detail = "/home/ana\n" + repeated("é", 60'000),
          .attachment = "old" + repeated("é", 199'990) + " a@b.c"});
  const Report report = pending(dir_).at(0);
  EXPECT_EQ(report.os_version, repeated("é", 40));
  EXPECT_EQ(report.message, "<address> " + repeated("🙂", 290));
  EXPECT_TRUE(report.detail == "/home/~\n" + repeated("é", 59'992));
  EXPECT_TRUE(report.attachment == repeated("é", 199'990) + " <address>");
}

TEST_F(Reports, OnlyAPendingErrorHoldsBackTheSameError) {
  for (const Kind kind : {Kind::Crash, Kind::Error, Kind::Error, Kind::Crash}) add(kind, "x\xff");
  const std::vector<Report> reports = pending(dir_);
  ASSERT_EQ(reports.size(), 3u);

  forget(dir_, {reports[1].id});
  add(Kind::Error, "x\xff");
  EXPECT_EQ(pending(dir_).back().kind, Kind::Error);
}

TEST_F(Reports, TheNewestTwentyAreKeptAndOtherFilesLeftAlone) {
  const auto others = {"running.json", "last-signal", "0.tmp", "0.JSON"};
  for (const char* name : others) test::put_file(dir_ / name, "");
  for (int i = 0; i < 22; ++i) add(Kind::Panic, std::to_string(i));

  const std::vector<std::string> kept = messages();
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "2");
  EXPECT_EQ(kept.back(), "21");
  for (const char* name : others) EXPECT_TRUE(exists(dir_ / name)) << name;
}

TEST_F(Reports, DamagedFilesAreDeleted) {
  add(Kind::Panic, "sound");
  std::string unknown_kind = core::read_file(report_files(dir_).at(0)).value();
  unknown_kind.replace(unknown_kind.find("panic"), 1, "P");
  test::put_file(dir_ / "1.json", unknown_kind);
  test::put_file(dir_ / "2.json", "{");

  EXPECT_THAT(messages(), ElementsAre("sound"));
  EXPECT_EQ(report_files(dir_).size(), 1u);
}

TEST_F(Reports, ForgetDeletesNothingButReportsOfPlausibleIds) {
  const std::pair<std::string, bool> cases[] = {
      {"Ab-45678", true}, {repeated("a", 64), true}, {repeated("a", 65), false},
      {"running", false}, {"1234.5678", false},      {"../session", false}};
  for (const auto& [id, deleted] : cases) {
    test::put_file(dir_ / (id + ".json"), "");
    forget(dir_, {id});
    EXPECT_EQ(exists(dir_ / (id + ".json")), !deleted) << id;
  }
}

TEST_F(Reports, TheLogTailIsItsLast120Lines) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"a\xff\n", std::nullopt},
      {"a\r\n\nb\r", "a\n\nb\r"},
      {"old\nfirst\n" + repeated("x\n", 119), "first" + repeated("\nx", 119)},
  };
  EXPECT_EQ(log_tail(data_.path()), std::nullopt);
  for (const auto& [log, tail] : cases) {
    test::put_file(data_ / "diagnostics.log", log);
    EXPECT_EQ(log_tail(data_.path()), tail) << log;
  }
}

}  // namespace
}  // namespace vemlar::diagnostics
