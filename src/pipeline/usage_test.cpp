#include "pipeline/usage.h"

#include <gtest/gtest.h>

namespace vemlar::usage {
namespace {

using consent::ConsentGate;

ConsentGate granting(std::vector<std::string> scopes) { return ConsentGate::from_scopes(scopes); }

const ConsentGate kAll =
    granting({"active_app_name", "window_title", "visited_url", "idle_activity_level"});

Sample at(int64_t now_ms, std::string app = "Editor", std::optional<std::string> url = {},
          std::optional<std::string> title = {}, bool active = true) {
  return {std::move(app), std::nullopt, std::move(url), std::move(title), now_ms, active};
}

TEST(UsageBlock, CreditsTheTimeSinceTheLastSampleWithinTwoSteps) {
  UsageBlock block = UsageBlock::open(ConsentSnapshot::of(kAll), 1'000'000);
  EXPECT_EQ(block.record(at(1'000'000)).credit_ms, 5000);  // The first sample: one step.
  EXPECT_EQ(block.record(at(1'037'000)).credit_ms, 10'000);
  EXPECT_EQ(block.record(at(1'030'000)).credit_ms, 0);  // Earlier than the last: still a sample.
  EXPECT_EQ(block.tallies.begin()->second.samples, 3u);
  EXPECT_EQ(block.tallies.begin()->second.total_ms, 15'000u);
}

TEST(UsageBlock, KeysBeyondThirtyGoUnderACoarserKey) {
  UsageBlock block = UsageBlock::open(ConsentSnapshot::of(kAll), 0);
  std::ignore = block.record(at(0, "Browser"));
  for (int i = 0; i < 30; ++i) std::ignore = block.record(at(0, "App" + std::to_string(i)));
  ASSERT_EQ(block.tallies.size(), 31u);

  EXPECT_EQ(block.record(at(0, "Browser", "https://new.example/")).key,
            (UsageKey{"Browser", std::nullopt, std::nullopt}));
  EXPECT_EQ(block.record(at(0, "Newcomer")).key, (UsageKey{"(other)", std::nullopt, std::nullopt}));
  EXPECT_EQ(block.record(at(0, "App3")).key.app_name, "App3");  // Present keys stay as they are.
}

TEST(UsageBlock, RoundsAndClampsSeconds) {
  struct Case {
    int64_t total_ms;
    uint32_t seconds;
  };
  for (const Case each : {Case{1, 1}, Case{1499, 1}, Case{1500, 2}, Case{3 * 3'600'000, 3600}}) {
    UsageBlock block = UsageBlock::open(ConsentSnapshot::of(kAll), 0);
    block.tallies[{"Editor", std::nullopt, std::nullopt}].total_ms = each.total_ms;
    block.tallies[{"Editor", std::nullopt, std::nullopt}].samples = 1;
    const auto records = UsageBlock::drain(block, kAll);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].seconds, each.seconds) << each.total_ms;
  }
}

TEST(UsageBlock, DrainsOnlyWhatTheGateAllowsNow) {
  UsageBlock block = UsageBlock::open(ConsentSnapshot::of(kAll), 0);
  std::ignore = block.record(at(0, "Browser", "https://a.example/", "Twenty", false));
  std::ignore = block.record(at(20'000, "Browser", "https://b.example/", "Twenty", false));
  std::ignore = block.record(at(25'000, "Browser", "https://b.example/", "Longer one", false));

  EXPECT_TRUE(UsageBlock::drain(block, granting({"window_title", "visited_url"})).empty());

  const auto merged =
      UsageBlock::drain(block, granting({"active_app_name", "idle_activity_level"}));
  ASSERT_EQ(merged.size(), 1u);  // The two addresses become one record.
  EXPECT_EQ(merged[0].seconds, 20u);
  EXPECT_EQ(merged[0].sample_count, 3u);
  EXPECT_EQ(merged[0].active_seconds, 0u);  // Present though nothing was active.
  EXPECT_EQ(merged[0].url, std::nullopt);
  EXPECT_EQ(merged[0].title, std::nullopt);

  const auto full = UsageBlock::drain(block, kAll);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].url, "https://a.example/");
  EXPECT_EQ(full[1].url, "https://b.example/");
  EXPECT_EQ(full[1].title, "Twenty");
}

TEST(UsageBlock, SortsByNameThenAddressWithNoneFirst) {
  UsageBlock block = UsageBlock::open(ConsentSnapshot::of(kAll), 0);
  for (const auto& [app, url] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"b", "https://z.example/"}, {"b", std::nullopt}, {"a", "https://y.example/"}}) {
    std::ignore = block.record(at(0, app, url));
  }
  const auto records = UsageBlock::drain(block, kAll);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].app_name, "a");
  EXPECT_EQ(records[1].url, std::nullopt);
  EXPECT_EQ(records[2].url, "https://z.example/");
  EXPECT_EQ(records[2].active_seconds, 5u);
}

TEST(LongestTitle, PrefersTimeThenLengthThenTheLastInByteOrder) {
  EXPECT_EQ(longest_title({}), std::nullopt);
  EXPECT_EQ(longest_title({{"short", 30'000}, {"much longer", 20'000}}), "short");
  EXPECT_EQ(longest_title({{"abc", 20'000}, {"abcd", 20'000}}), "abcd");
  EXPECT_EQ(longest_title({{"abd", 20'000}, {"abc", 20'000}}), "abd");
  // Characters, not bytes: "é" is two bytes and one character.
  EXPECT_EQ(longest_title({{"éé", 20'000}, {"abc", 20'000}}), "abc");
}

TEST(ConsentSnapshot, FollowsTheFourScopes) {
  EXPECT_EQ(ConsentSnapshot::of({}), ConsentSnapshot{});
  EXPECT_EQ(ConsentSnapshot::of(granting({"visited_url", "screenshots"})),
            (ConsentSnapshot{false, false, true, false}));
}

}  // namespace
}  // namespace vemlar::usage
