#include "upload/purge.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "core/async.h"
#include "core/files.h"
#include "core/manual_clock.h"
#include "queue/test_queue.h"

namespace vemlar::upload {
namespace {

using enum consent::ConsentScope;
using queue::ItemKind;
using queue::store::QueueRewrite;
using testing::ElementsAre;
using testing::IsEmpty;

PurgeStep deleting(ItemKind kind) { return {kind, QueueRewrite::delete_all()}; }
PurgeStep stripping(ItemKind kind, std::vector<std::string> members) {
  return {kind, QueueRewrite::strip_members(std::move(members))};
}

TEST(WithdrawalPlan, TakesOutEveryKindThatCarriesAWithdrawnScope) {
  const struct {
    const char* name;
    std::vector<consent::ConsentScope> withdrawn;
    std::vector<PurgeStep> plan;
  } kCases[] = {
      {"nothing", {}, {}},
      {"network policy", {NetworkPolicy}, {}},
      {"applications and titles",
       {WindowTitle, ActiveAppName},
       {deleting(ItemKind::AppUsage), deleting(ItemKind::ActiveWindow),
        deleting(ItemKind::IdleCut)}},
      {"titles and pages",
       {WindowTitle, VisitedUrl},
       {stripping(ItemKind::ActiveWindow, {"title"}),
        stripping(ItemKind::AppUsage, {"url", "title"}), stripping(ItemKind::IdleCut, {"url"})}},
      {"activity",
       {IdleActivityLevel},
       {stripping(ItemKind::AppUsage, {"activeSeconds"}), deleting(ItemKind::IdleCut),
        deleting(ItemKind::ActivityAgg), deleting(ItemKind::IdlePeriod)}},
      {"screenshots and their labels",
       {ScreenLabel, Screenshots},
       {deleting(ItemKind::Screenshot)}},
      {"labels", {ScreenLabel}, {stripping(ItemKind::Screenshot, {"label"})}},
      {"devices", {UsbDevices}, {deleting(ItemKind::UsbDevice)}},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(withdrawal_plan(each.withdrawn), each.plan);
  }
}

// Makes every change to the queued records of one kind fail, until `allow` is called.
void refuse_changes(const test::TestQueue& queue, ItemKind kind) {
  for (const char* change : {"DELETE", "UPDATE"}) {
    test::alter_queue(queue.path(),
                      fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON outbox WHEN old.kind = "
                                  "'{1}' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                  change, queue::text(kind)));
  }
}
void allow_changes(const test::TestQueue& queue) {
  test::alter_queue(queue.path(), "DROP TRIGGER refuse_DELETE; DROP TRIGGER refuse_UPDATE;");
}

struct PurgeTest : testing::Test {
  PurgeTest() { purge::set_dir(dir.path()); }

  void add(ItemKind kind, std::string payload) {
    ASSERT_TRUE(runtime.block_on(queue->enqueue(kind, std::move(payload))));
  }
  std::vector<std::string> kinds_left() {
    std::vector<std::string> kinds;
    for (const auto& row : queue.rows()) kinds.push_back(row.kind);
    return kinds;
  }
  std::string noted() { return core::read_file(dir / "purge.pending").value_or("none"); }

  test::TempDir dir;
  core::ManualClock clock;
  test::TestQueue queue{clock};
  core::AsyncRuntime runtime{clock};
};

TEST_F(PurgeTest, AFailedStepKeepsItsScopesNotedUntilAPurgeGetsThrough) {
  add(ItemKind::Screenshot, "{}");
  add(ItemKind::UsbDevice, "{}");
  add(ItemKind::SessionClockIn, "{}");
  refuse_changes(queue, ItemKind::Screenshot);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime.block_on(purge_withdrawn(*queue, {UsbDevices, Screenshots})));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vemlar-agent: withdrawal purge step failed: queue store error\n");
  // The step after the failed one has run.
  EXPECT_THAT(kinds_left(), ElementsAre("screenshot", "session_clock_in"));
  EXPECT_EQ(noted(), R"(["screenshots","usb_devices"])");
  struct stat info {};
  ASSERT_EQ(stat((dir / "purge.pending").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THAT(purge::pending(), ElementsAre(Screenshots, UsbDevices));

  testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime.block_on(finish_pending_purge(*queue)));
  testing::internal::GetCapturedStderr();
  allow_changes(queue);
  add(ItemKind::UsbDevice, "{}");
  EXPECT_TRUE(runtime.block_on(finish_pending_purge(*queue)));
  EXPECT_THAT(kinds_left(), ElementsAre("session_clock_in"));
  EXPECT_EQ(noted(), "none");
  EXPECT_THAT(purge::pending(), IsEmpty());
}

TEST_F(PurgeTest, StripsMembersAndLeavesTheRestOfTheRecord) {
  add(ItemKind::IdleCut, R"({"appName":"Mail","url":"https://a.b/","seconds":60})");
  add(ItemKind::Screenshot, R"({"widthPx":1,"label":"code"})");
  EXPECT_TRUE(runtime.block_on(purge_withdrawn(*queue, {VisitedUrl, ScreenLabel})));
  const auto rows = queue.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(json::parse(rows[0].payload).value(),
            json::parse(R"({"appName":"Mail","seconds":60})").value());
  EXPECT_EQ(json::parse(rows[1].payload).value(), json::parse(R"({"widthPx":1})").value());
  EXPECT_EQ(noted(), "none");
}

TEST(PendingPurgeFile, NamesOnlyScopesThatItKnows) {
  EXPECT_EQ(purge::read_pending(R"(["screenshots","camera","usb_devices"])"),
            (std::vector<consent::ConsentScope>{Screenshots, UsbDevices}));
  EXPECT_EQ(purge::read_pending("{}"), std::nullopt);
  EXPECT_EQ(purge::read_pending(""), std::nullopt);
}

}  // namespace
}  // namespace vemlar::upload
