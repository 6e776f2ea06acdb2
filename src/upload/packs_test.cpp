#include "upload/packs.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/json.h"

namespace vemlar::upload::packs {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

core::Uuid id(uint8_t number) {
  core::Uuid id;
  id.bytes.back() = number;
  return id;
}

// A queued screenshot with the thumbnail "t" and the picture "full", but for `changes`.
queue::QueuedItem screenshot(uint8_t number, const json::Value& changes) {
  json::Value payload = {{"widthPx", 640}, {"heightPx", 480},          {"format", "jpeg"},
                         {"byteSize", 4},  {"dataBase64", "ZnVsbA=="}, {"thumbBase64", "dA=="}};
  payload.update(changes);
  queue::QueuedItem item;
  item.id = id(number);
  item.payload = json::write(payload);
  return item;
}

TEST(PackShot, NeedsSoundMetadataAndBothPictures) {
  const std::pair<const char*, json::Value> cases[] = {
      {"thumbBase64", nullptr},    {"thumbBase64", ""}, {"thumbBase64", "dA="}, {"dataBase64", ""},
      {"dataBase64", "ZnVs bA=="}, {"format", "gif"},   {"widthPx", "wide"},
  };
  for (const auto& [key, value] : cases) {
    EXPECT_FALSE(pack_shot(screenshot(1, {{key, value}}))) << key << " " << value;
  }
}

TEST(PackShot, LetsNoFreeTextIntoTheManifest) {
  const std::pair<std::string, std::string> reasons[] = {
      {"hr_2", "hr_2"},  {std::string(32, 'a'), std::string(32, 'a')},
      {"", "custom"},    {"Payroll", "custom"},
      {"a b", "custom"}, {std::string(33, 'a'), "custom"},
  };
  for (const auto& [queued, sent] : reasons) {
    const auto shot = pack_shot(screenshot(1, {{"blurred", queued}, {"label", "Code"}})).value();
    EXPECT_EQ(shot.blurred, sent);
    EXPECT_EQ(shot.label, std::nullopt);
  }
}

TEST(PackFormat, IsLengthManifestThumbnailsPictures) {
  auto marked = screenshot(2, {{"display", 1},
                               {"thumbBase64", "VFQ="},
                               {"dataBase64", "RlVMTDI="},
                               {"blurred", "chat"},
                               {"label", "code"}});
  marked.created_at = 1500;
  marked.clock_err_s = -3;
  Pack pack = {pack_shot(marked).value(), pack_shot(screenshot(1, json::Value::object())).value()};

  // The id is the version-5 UUID of ids 1 and 2, in that order.
  const std::string manifest =
      R"({"apiVersion":"v1","packId":"9aa1c19e-84a4-5dff-8a41-157b26d66864","shots":[)"
      R"({"id":"00000000-0000-0000-0000-000000000002","capturedAt":"1970-01-01T00:00:01.5Z",)"
      R"("display":1,"widthPx":640,"heightPx":480,"format":"jpeg","thumbLen":2,"fullLen":5,)"
      R"("blurred":"chat","label":"code","clockErrS":-3},)"
      R"({"id":"00000000-0000-0000-0000-000000000001","capturedAt":"1970-01-01T00:00:00Z",)"
      R"("display":0,"widthPx":640,"heightPx":480,"format":"jpeg","thumbLen":1,"fullLen":4}]})";
  const std::string length = {0, 0, 1, static_cast<char>(manifest.size() - 256)};
  EXPECT_EQ(frame_pack(pack), length + manifest + "TTtFULL2full");
  EXPECT_EQ(pack_id({pack[1], pack[0]}), pack_id(pack));

  pack[1].captured_at_ms = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(frame_pack(pack), std::nullopt);
}

TEST(PackPlan, SplitsShotsInOrderOfCaptureByCountSizeAndDate) {
  constexpr int64_t kMidnight = (18 * 60 + 30) * 60'000;  // At UTC+05:30.
  const auto shot = [](uint8_t number, int64_t at_ms, size_t bytes = 1, uint8_t display = 0) {
    return PackShot{.id = id(number),
                    .captured_at_ms = at_ms,
                    .display = display,
                    .thumb = "t",
                    .full = std::string(bytes - 1, 'f')};
  };
  struct Case {
    PacksWire limits;
    std::vector<PackShot> shots;
    std::string packs;
  };
  const PacksWire roomy{.max_bytes = kMiB, .max_shots = 3};
  const PacksWire tight{.max_bytes = 128 + 2 * 256 + 200, .max_shots = 3};
  const Case cases[] = {
      {roomy, {}, ""},
      {roomy, {shot(4, 4), shot(3, 3), shot(2, 2), shot(1, 1)}, "123|4|"},
      {roomy, {shot(1, 0, 1, 1), shot(3, 0), shot(2, 0)}, "321|"},
      {roomy, {shot(1, -1), shot(2, kMidnight - 1), shot(3, kMidnight)}, "12|3|"},
      {tight, {shot(1, 1, 100), shot(2, 2, 100), shot(3, 3, 100), shot(4, 4, 101)}, "12|3|4|"},
      {tight, {shot(1, 1, 5000), shot(2, 2), shot(3, 3)}, "1|23|"},
      {{.max_bytes = kMiB, .max_shots = 0}, {shot(1, 1), shot(2, 2)}, "1|2|"},
  };
  for (const Case& each : cases) {
    std::string planned;
    for (const Pack& pack : plan_packs(each.shots, each.limits)) {
      for (const PackShot& member : pack) planned += std::to_string(member.id.bytes.back());
      planned += '|';
    }
    EXPECT_EQ(planned, each.packs);
  }
}

TEST(PackFlush, IsDueAtTheFirstThresholdOfCountBytesOrAge) {
  constexpr auto kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    PacksWire limits;
    uint64_t interval_secs;
    int64_t count, bytes, age_secs;  // The thresholds.
  };
  const Case cases[] = {
      {{3'000'000, 10, 0, 300}, 60, 10, 2'000'000, 360},
      {{30'000'000, 100, 0, 0}, 5, 30, 16 * kMiB, 60},
      {{10 * kMiB, 50, 0, 60}, 300, 30, 6'990'506, 180},
      {{kMax, 2, 0, 7200}, 60, 2, 16 * kMiB, 3600},
      {{kMax, 2, 0, kMax}, kMax / 6 + 1, 2, 16 * kMiB, 10'800},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.age_secs);
    const auto due = [&](int64_t count, int64_t bytes, int64_t age_ms) {
      return flush_is_due({count, bytes, -age_ms}, each.limits, each.interval_secs, 0);
    };
    EXPECT_FALSE(due(each.count - 1, each.bytes - 1, each.age_secs * 1000 - 1));
    EXPECT_TRUE(due(each.count, 1, 0));
    EXPECT_TRUE(due(1, each.bytes, 0));
    EXPECT_TRUE(due(1, 1, each.age_secs * 1000));
    EXPECT_TRUE(due(1, 1, -1));
  }
  EXPECT_TRUE(flush_is_due({1, 1, 0}, {.max_bytes = 0, .max_shots = 9}, 60, 0));
  EXPECT_TRUE(flush_is_due({1, 1, 0}, {.max_bytes = kMiB, .max_shots = 0}, 60, 0));
  EXPECT_FALSE(flush_is_due({}, {}, 60, 0));
}

}  // namespace
}  // namespace vemlar::upload::packs
