#include "pipeline/idle_persist.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "testing/sandbox.h"

namespace vemlar::idle::persist {
namespace {

const Open kOpen{.cuts = {Cut{"Editor", "org.editor", "https://a.test/", 300'000, 360'000, 5000},
                          Cut{"Terminal", std::nullopt, std::nullopt, 600'000, 600'000, 1500}},
                 .start_ms = 360'000,
                 .last_tick_ms = 700'000,
                 .locked = true};

TEST(IdleFile, KeepsTheOpenStretchForItsOwnerWithoutAddresses) {
  test::TempDir dir;
  save(dir.path(), kOpen);
  const auto text = core::read_file(dir / "idle.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"startMs":360000,"lastTickMs":700000,"locked":true,"cuts":[)"
            R"({"bucketStartMs":300000,"atMs":360000,"appName":"Editor","appId":"org.editor",)"
            R"("ms":5000},{"bucketStartMs":600000,"atMs":600000,"appName":"Terminal",)"
            R"("appId":null,"ms":1500}]})");
  struct stat info {};
  ASSERT_EQ(stat((dir / "idle.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "idle.json.tmp"));

  Open without_addresses = kOpen;
  without_addresses.cuts[0].url.reset();
  EXPECT_EQ(take(dir.path()), without_addresses);
  EXPECT_FALSE(std::filesystem::exists(dir / "idle.json"));  // Taken means gone.
  EXPECT_EQ(take(dir.path()), std::nullopt);
}

TEST(IdleFile, ADamagedFileIsDeletedAndIgnored) {
  for (const std::string_view text : {
           "",
           "{",
           R"({"lastTickMs":1})",
           R"({"startMs":1,"lastTickMs":1.5})",
           R"({"startMs":1,"lastTickMs":2,"locked":null})",
           R"({"startMs":1,"lastTickMs":2,"cuts":[{"bucketStartMs":0,"atMs":0,"ms":1}]})",
           R"({"startMs":1,"lastTickMs":2,"startMs":3})",
           R"({"startMs":1,"lastTickMs":2,"x":1,"x":2})",
           R"([1,2])",
       }) {
    SCOPED_TRACE(text);
    test::TempDir dir;
    test::put_file(dir / "idle.json", text);
    EXPECT_EQ(take(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "idle.json"));
  }
  // What is optional may be left out, and what is unknown is skipped.
  EXPECT_EQ(from_text(R"({"x":[],"startMs":-5,"lastTickMs":9})"),
            (Open{.cuts = {}, .start_ms = -5, .last_tick_ms = 9, .locked = false}));
}

TEST(IdleFile, AFailedSaveKeepsThePreviousFile) {
  test::TempDir dir;
  save(dir.path(), kOpen);
  // A folder in the temporary file's place makes the next save fail.
  std::filesystem::create_directory(dir / "idle.json.tmp");
  Open later = kOpen;
  later.last_tick_ms = 800'000;
  save(dir.path(), later);
  EXPECT_EQ(take(dir.path())->last_tick_ms, 700'000);
}

TEST(IdleFile, DiscardTellsTheLoop) {
  test::TempDir dir;
  save(dir.path(), kOpen);
  DISCARDED = false;
  discard(dir.path());
  EXPECT_TRUE(DISCARDED.exchange(false));
  EXPECT_FALSE(std::filesystem::exists(dir / "idle.json"));

  OnceDir once;
  EXPECT_FALSE(once.get());
  once.set("/first");
  once.set("/second");
  EXPECT_EQ(once.get(), "/first");
}

}  // namespace
}  // namespace vemlar::idle::persist
