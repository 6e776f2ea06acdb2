#include "queue/store.h"

#include <limits>
#include <set>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/manual_clock.h"
#include "queue/schema.h"
#include "queue/test_queue.h"

namespace vemlar::queue::store {
namespace {

using test::OutboxRow;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using Kind = StoreError::Kind;

constexpr int64_t kNow = core::ManualClock::kDefaultWallMs;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr ItemKind kUsage = ItemKind::AppUsage;
constexpr ItemKind kShot = ItemKind::Screenshot;
const core::Uuid kGone = core::Uuid::v7(1);

class Store : public ::testing::Test {
 protected:
  Store() { reopen(); }

  void reopen() {
    store_.reset();
    store_.emplace(QueueStore::open(path_, test::kQueueKey, clock_).value());
  }

  core::Uuid add(std::string_view payload, int64_t created_at = 0, ItemKind kind = kUsage) {
    return store_->enqueue(kind, payload, created_at).value();
  }

  // A lease of no length, so that it hides nothing from the next.
  std::vector<QueuedItem> ready() {
    return store_->lease_where(LeaseFilter::any(), 1'000, kMax, 0, kNow).value();
  }

  void fill(int64_t count, int64_t payload_bytes) {
    store_.reset();
    test::fill_queue(path_, count, payload_bytes);
    reopen();
  }

  std::vector<OutboxRow> rows() { return test::outbox_rows(path_); }
  void alter(const std::string& sql) { test::alter_queue(path_, sql); }
  Totals totals() { return {store_->depth(), store_->total_bytes()}; }

  int64_t clock_rows() {
    return connect(path_, test::kQueueKey)
        ->value<int64_t>("SELECT count(*) FROM row_clock")
        .value();
  }

  core::ManualClock clock_;
  test::TempDir dir_;
  const std::filesystem::path path_ = dir_ / "queue.db";
  std::optional<QueueStore> store_;
};

TEST_F(Store, KeepsAnyBytesThroughARestartUntilConfirmed) {
  const std::string binary("\0\xff{not json", 11);
  const core::Uuid first = add(binary, -5, kShot);
  const core::Uuid second = add({}, 7);
  EXPECT_EQ(totals(), (Totals{2, 11}));

  reopen();
  EXPECT_EQ(totals(), (Totals{2, 11}));
  EXPECT_THAT(ready(), ElementsAre(QueuedItem{first, "screenshot", binary, 1, -5},
                                   QueuedItem{second, "app_usage", "", 1, 7}));

  const core::Uuid third = add("abc");
  ASSERT_TRUE(store_->confirm(std::vector{first, kGone, first, third}));
  EXPECT_EQ(totals(), (Totals{1, 0}));
  EXPECT_THAT(rows(), ElementsAre(Field(&OutboxRow::id, second)));
  EXPECT_EQ(clock_rows(), 0);
}

TEST_F(Store, AttendanceHasAThousandRowsThatNothingElseCanUse) {
  const auto accepted_kinds = [&] {
    std::string kinds;
    for (const ItemKind kind : kItemKinds) {
      if (const auto id = store_->enqueue(kind, "", 0)) {
        kinds += fmt::format("{} ", text(kind));
        EXPECT_TRUE(store_->confirm(std::vector{*id}));
      }
    }
    return kinds;
  };
  const std::string attendance =
      "session_clock_in session_clock_out session_paused session_resumed ";
  const std::pair<int64_t, std::string> cases[] = {
      {21'000, ""},
      {20'999, attendance},
      {20'000, attendance},
      {19'999, "screenshot activity_agg active_window " + attendance +
                   "app_usage policy_blocked usb_device idle_period idle_cut "},
  };

  fill(21'000, 2);
  alter("UPDATE outbox SET attempts = 20 WHERE rowid < 10");  // Dead letters count too.
  const StoreError full = store_->enqueue(kUsage, "x", 0).error();
  EXPECT_EQ(std::tuple(full.kind, full.rows, full.bytes), std::tuple(Kind::Full, 21'000, 42'000));

  for (const auto& [depth, kinds] : cases) {
    alter(fmt::format("DELETE FROM outbox WHERE rowid > {}", depth));
    reopen();
    EXPECT_EQ(accepted_kinds(), kinds) << depth;
    EXPECT_EQ(store_->depth(), depth);
  }
}

TEST_F(Store, TheByteCapLooksAtWhatIsStoredAlready) {
  constexpr int64_t kMiB = 1024 * 1024;
  fill(511, kMiB);
  add(std::string(kMiB - 1, 'x'));
  ASSERT_EQ(store_->total_bytes(), 536'870'911);

  const core::Uuid last = add("1");
  const StoreError full = store_->enqueue(ItemKind::SessionClockIn, "", 0).error();
  EXPECT_EQ(std::tuple(full.kind, full.rows, full.bytes), std::tuple(Kind::Full, 513, 536'870'912));

  ASSERT_TRUE(store_->confirm(std::vector{last}));
  EXPECT_TRUE(store_->enqueue(kShot, std::string(kMiB, 'x'), 0));
}

TEST_F(Store, LeasesInCaptureOrderWithinTheLimitAndTheBudget) {
  add("c", 30);
  add("aaaaa", 10, kShot);
  add("bbbbbbbb", 20);
  add("d", 30, kShot);

  const std::tuple<LeaseFilter, size_t, int64_t, std::string_view> cases[] = {
      {LeaseFilter::any(), SIZE_MAX, kMax, "abcd"},
      {LeaseFilter::any(), 2, kMax, "ab"},
      {LeaseFilter::any(), 0, kMax, ""},
      {LeaseFilter::any(), 9, 14, "abc"},
      {LeaseFilter::any(), 9, 12, "a"},  // "c" would fit, but must not overtake "b".
      {LeaseFilter::any(), 9, -1, "a"},
      {LeaseFilter::only(kShot), 9, kMax, "ad"},
      {LeaseFilter::all_but(kShot), 9, kMax, "bc"},
      {LeaseFilter::only(ItemKind::IdleCut), 9, kMax, ""},
  };
  for (const auto& [filter, limit, budget, expected] : cases) {
    reopen();
    const auto items = store_->lease_where(filter, limit, budget, 1'000, kNow);
    std::string taken;
    for (const QueuedItem& item : items.value()) taken += item.payload.front();
    EXPECT_EQ(taken, expected) << limit << " rows, " << budget << " bytes";
    EXPECT_EQ(ready().size(), 4 - taken.size());
  }
}

TEST_F(Store, ALeaseEndsNeitherInThePastNorByOverflow) {
  add("x");
  for (const auto& [length, until] : {std::pair(-5L, kNow), std::pair(kMax, kMax)}) {
    ASSERT_TRUE(store_->lease_where(LeaseFilter::any(), 1, 1, length, kNow));
    EXPECT_EQ(rows().at(0).leased_until, until);
  }
}

TEST_F(Store, OnlyReadyRecordsAreLeasedAndCountedByKind) {
  EXPECT_EQ(store_->kind_stats("app_usage", kNow), KindStats{});
  add("abc", 9);

  const std::tuple<const char*, int64_t, bool> cases[] = {
      {"attempts", 19, true},
      {"attempts", 20, false},
      {"next_attempt_at", kNow, true},
      {"next_attempt_at", kNow + 1, false},
      {"next_attempt_at", kNow + kHour, false},
      {"next_attempt_at", kNow + kHour + 1, true},
      {"leased_until", kNow, true},
      {"leased_until", kNow + 1, false},
      {"leased_until", kNow + kHour, false},
      {"leased_until", kNow + kHour + 1, true},
  };
  for (const auto& [column, value, is_ready] : cases) {
    SCOPED_TRACE(fmt::format("{} = {}", column, value));
    alter(fmt::format("UPDATE outbox SET {} = {}", column, value));
    EXPECT_EQ(store_->kind_stats("app_usage", kNow), (is_ready ? KindStats{1, 3, 9} : KindStats{}));
    EXPECT_EQ(ready().size(), is_ready ? 1U : 0U);
    alter(fmt::format("UPDATE outbox SET {} = 0", column));
  }

  add("de", 4);
  add("another kind", 1, kShot);
  EXPECT_EQ(store_->kind_stats("app_usage", kNow), (KindStats{2, 5, 4}));
}

TEST_F(Store, ARowWithoutAUuidStopsTheLeaseThatReachesIt) {
  add("sound", 1);
  add("odd", 2);
  alter("UPDATE outbox SET id = 'odd' WHERE created_at = 2");
  EXPECT_EQ(store_->lease_where(LeaseFilter::any(), 9, kMax, 1'000, kNow).error().kind,
            Kind::BadRowId);
  EXPECT_EQ(rows().at(0).leased_until, 0);
  EXPECT_TRUE(store_->lease_where(LeaseFilter::any(), 9, 5, 1'000, kNow));
}

TEST_F(Store, BacksOffByDoublingDelaysWithJitter) {
  std::vector<core::Uuid> ids = {kGone};
  for (int i = 0; i < 40; ++i) ids.push_back(add("x"));

  const std::tuple<int64_t, Attempt, int64_t, int64_t> cases[] = {
      {0, Attempt::Counted, 1, 5'000},         {1, Attempt::NotCounted, 2, 10'000},
      {7, Attempt::Counted, 8, 640'000},       {8, Attempt::Counted, 9, 900'000},
      {19, Attempt::Counted, 20, 900'000},     {19, Attempt::NotCounted, 19, 900'000},
      {kMax, Attempt::Counted, kMax, 900'000}, {-3, Attempt::Counted, -2, 5'000},
  };
  for (const auto& [before, attempt, after, delay] : cases) {
    SCOPED_TRACE(before);
    alter(fmt::format("UPDATE outbox SET attempts = {}, leased_until = 1", before));
    ASSERT_TRUE(store_->reschedule(ids, "it's refused", kNow, attempt));
    std::set<int64_t> waits;
    for (const OutboxRow& row : rows()) {
      EXPECT_EQ(std::tuple(row.attempts, row.leased_until, row.last_error),
                std::tuple(after, 0, "it's refused"));
      waits.insert(row.next_attempt_at - kNow);
    }
    EXPECT_GE(*waits.begin(), delay);
    EXPECT_LE(*waits.rbegin(), delay + delay / 2);
    EXPECT_GT(waits.size(), 1U);
    EXPECT_EQ(store_->dead_letter_depth(), after >= 20 ? 40 : 0);
  }
}

TEST_F(Store, DiscardsByCorrectedAgeWhateverTheState) {
  const std::tuple<int64_t, const char*, bool> cases[] = {
      {2'500, "2", false}, {2'500, "NULL", true}, {0, "-1", true}, {999, "NULL", false}};
  std::vector<core::Uuid> expected;
  for (const auto& [created_at, error_s, kept] : cases) {
    const core::Uuid id = add("abc", created_at);
    alter(fmt::format("UPDATE row_clock SET err_s = {} WHERE id = '{}'", error_s, id.to_string()));
    if (kept) expected.push_back(id);
  }
  alter(fmt::format("UPDATE outbox SET attempts = 20, leased_until = {}", kNow + 1));

  EXPECT_EQ(store_->discard_expired(1'000), 2);
  EXPECT_THAT(rows(),
              ElementsAre(Field(&OutboxRow::id, expected[0]), Field(&OutboxRow::id, expected[1])));
  EXPECT_EQ(totals(), (Totals{2, 6}));
  EXPECT_EQ(clock_rows(), 2);
}

TEST_F(Store, SettlesEachClockOnceAndOnlyInTheRunThatWroteIt) {
  const int64_t anchor = kNow - clock_.steady_ms();
  for (const int64_t ahead_ms : {1'499, 1'500, -1'500, -1'501}) {
    clock_.set_wall_ms(kNow + ahead_ms);
    add("x");
  }
  EXPECT_EQ(store_->settle_clock(anchor), 4);
  EXPECT_EQ(store_->settle_clock(anchor + kHour), 0);

  add("written while offline");
  reopen();
  EXPECT_EQ(store_->settle_clock(anchor), 0);

  std::vector<std::optional<int64_t>> errors;
  for (const QueuedItem& item : ready()) errors.push_back(item.clock_err_s);
  EXPECT_THAT(errors, ElementsAre(1, 2, -1, -2, std::nullopt));
}

TEST_F(Store, KeepsTheLastConsentAnswerUntilItIsForgotten) {
  EXPECT_TRUE(store_->forget_consent());
  const KeptConsent second{std::string("{ \"é\": '\0' }", 13), 2};
  ASSERT_TRUE(store_->save_consent("first", 1));
  ASSERT_TRUE(store_->save_consent(second.body, second.fetched_at));
  reopen();
  EXPECT_EQ(store_->last_consent().value(), second);

  ASSERT_TRUE(store_->forget_consent());
  EXPECT_EQ(store_->last_consent().value(), std::nullopt);
}

TEST_F(Store, StripsTopLevelMembersAndLeavesOtherPayloadsAlone) {
  const std::pair<std::string, const char*> cases[] = {
      {R"({"z": "é", "url": 1, "y": [2], "title": null})", R"({"y":[2],"z":"é"})"},
      {R"({"url": "once", "url": "twice"})", "{}"},
      {R"({"inner": {"url": 1}})", nullptr},
      {R"(["url"])", nullptr},
      {R"({"url": 1} and more)", nullptr},
      {"{\"url\": \"\xff\"}", nullptr},
      {std::string(100'000, '['), nullptr},
      {"", nullptr},
  };
  for (const auto& [payload, stripped] : cases) add(payload);
  add(R"({"url": "of another kind"})", 0, kShot);
  alter("UPDATE outbox SET attempts = 3, next_attempt_at = 4, leased_until = 5");

  std::vector<OutboxRow> expected = rows();
  int64_t bytes = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i < std::size(cases) && cases[i].second) expected[i].payload = cases[i].second;
    bytes += std::ssize(expected[i].payload);
  }
  EXPECT_EQ(store_->rewrite_kind("app_usage", QueueRewrite::strip_members({})), 0);
  EXPECT_EQ(store_->rewrite_kind("app_usage", QueueRewrite::strip_members({"url", "title"})), 2);
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(store_->total_bytes(), bytes);
}

TEST_F(Store, DeletesOneKindOrEverything) {
  add("not json");
  add("{}");
  add("picture", 0, kShot);
  ASSERT_TRUE(store_->save_consent("answer", 1));

  EXPECT_EQ(store_->rewrite_kind("idle_cut", QueueRewrite::delete_all()), 0);
  EXPECT_EQ(store_->rewrite_kind("app_usage", QueueRewrite::delete_all()), 2);
  EXPECT_EQ(totals(), (Totals{1, 7}));
  EXPECT_TRUE(store_->last_consent().value());

  EXPECT_EQ(store_->delete_everything(), 1);
  EXPECT_EQ(totals(), Totals{});
  EXPECT_THAT(rows(), IsEmpty());
  EXPECT_EQ(clock_rows(), 0);
  EXPECT_FALSE(store_->last_consent().value());
}

// A picture's reference lives as long as its record, across restarts, and a queue written before
// there were references opens with its records as they were.
TEST_F(Store, KeepsAPicturesReferenceWithItsRecordUntilTheRecordGoes) {
  const core::Uuid shot = add("picture", 1, kShot);
  const core::Uuid other = add("picture", 2, kShot);
  store_.reset();
  alter("DROP TRIGGER blob_ref_goes; DROP TABLE blob_ref");
  const std::vector<OutboxRow> before = rows();
  reopen();
  EXPECT_EQ(rows(), before);
  EXPECT_THAT(ready(), ElementsAre(Field(&QueuedItem::blob_ref, std::nullopt),
                                   Field(&QueuedItem::blob_ref, std::nullopt)));

  ASSERT_TRUE(store_->keep_blob_ref(shot, "first"));
  ASSERT_TRUE(store_->keep_blob_ref(shot, "again"));
  ASSERT_TRUE(store_->keep_blob_ref(other, "other"));
  ASSERT_TRUE(store_->keep_blob_ref(kGone, "nobody's"));
  reopen();
  EXPECT_THAT(ready(), ElementsAre(Field(&QueuedItem::blob_ref, "again"),
                                   Field(&QueuedItem::blob_ref, "other")));

  ASSERT_TRUE(store_->forget_blob_refs(std::vector{other, kGone}));
  EXPECT_THAT(ready(), ElementsAre(Field(&QueuedItem::blob_ref, "again"),
                                   Field(&QueuedItem::blob_ref, std::nullopt)));
  ASSERT_TRUE(store_->confirm(std::vector{shot}));
  EXPECT_EQ(connect(path_, test::kQueueKey)->value<int64_t>("SELECT count(*) FROM blob_ref"), 0);
  EXPECT_THAT(rows(), ElementsAre(Field(&OutboxRow::id, other)));
}

TEST_F(Store, AnOperationThatFailsHalfWayChangesNothing) {
  const std::vector ids = {add(R"({"a":1})", 1), add(R"({"a":2})", 2)};
  ASSERT_TRUE(store_->save_consent("answer", 1));
  const std::vector<OutboxRow> before = rows();
  // FAIL keeps what the statement has done so far, which leaves the undoing to the store.
  alter(R"sql(
    CREATE TRIGGER a BEFORE INSERT ON row_clock BEGIN SELECT RAISE(FAIL, ''); END;
    CREATE TRIGGER b BEFORE UPDATE ON outbox WHEN OLD.rowid = 2 BEGIN SELECT RAISE(FAIL, ''); END;
    CREATE TRIGGER c BEFORE DELETE ON outbox WHEN OLD.rowid = 2 BEGIN SELECT RAISE(FAIL, ''); END;
  )sql");

  const auto expect_undone = [&](const char* operation, const auto& outcome) {
    SCOPED_TRACE(operation);
    EXPECT_TRUE(!outcome && outcome.error().kind == Kind::Sqlite);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(totals(), (Totals{2, 14}));
    EXPECT_TRUE(store_->last_consent().value());
  };
  expect_undone("enqueue", store_->enqueue(kUsage, "x", 3));
  expect_undone("lease", store_->lease_where(LeaseFilter::any(), 9, kMax, 1'000, kNow));
  expect_undone("confirm", store_->confirm(ids));
  expect_undone("fail", store_->reschedule(ids, "refused", kNow, Attempt::Counted));
  expect_undone("discard", store_->discard_expired(kMax));
  expect_undone("strip", store_->rewrite_kind("app_usage", QueueRewrite::strip_members({"a"})));
  expect_undone("delete kind", store_->rewrite_kind("app_usage", QueueRewrite::delete_all()));
  expect_undone("delete everything", store_->delete_everything());
  EXPECT_TRUE(store_->confirm(std::vector{ids[0]}));
}

}  // namespace
}  // namespace vemlar::queue::store
