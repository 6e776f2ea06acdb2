// No accepted record is lost: not to a kill, a full disk or a damaged page.

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/core.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/manual_clock.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "queue/schema.h"
#include "queue/test_queue.h"
#include "testing/process.h"

namespace vemlar::queue::store {
namespace {

using Records = std::map<core::Uuid, std::string>;

class Durability : public ::testing::Test {
 protected:
  StoreResult<QueueStore> open() { return QueueStore::open(path_, test::kQueueKey, clock_); }

  Records on_disk() {
    Records records;
    for (const test::OutboxRow& row : test::outbox_rows(path_)) records[row.id] = row.payload;
    return records;
  }

  // Fills the disk with records, then has `make_room` free it.
  void survives_a_full_disk(const std::function<void()>& make_room) {
    QueueStore store = open().value();
    Records accepted;
    std::vector<core::Uuid> ids;
    // Smaller and smaller, until not even the least fits.
    for (const size_t size : {20'000, 2'000, 2}) {
      const std::string payload(size, 'x');
      StoreResult<core::Uuid> id;
      while ((id = store.enqueue(ItemKind::AppUsage, payload, 1))) {
        accepted[*id] = payload;
        ids.push_back(*id);
        ASSERT_LT(ids.size(), 1'000U) << "the disk never filled";
      }
      EXPECT_EQ(id.error().kind, StoreError::Kind::Sqlite);
    }
    EXPECT_FALSE(store.confirm(ids));
    store.checkpoint();
    EXPECT_EQ(store.depth(), std::ssize(accepted));

    make_room();
    accepted[store.enqueue(ItemKind::AppUsage, "afterwards", 1).value()] = "afterwards";
    EXPECT_GT(accepted.size(), 5U);
    EXPECT_TRUE(on_disk() == accepted);
  }

  core::ManualClock clock_;
  test::TempDir dir_;
  const std::filesystem::path path_ = dir_ / "queue.db";
};

// Brings `owed` up to date from the child's lines, and gives the records of a confirm that the kill
// left unanswered.
std::vector<core::Uuid> replay(std::string_view output, Records& owed) {
  std::vector<core::Uuid> confirming;
  while (output.contains('\n')) {
    std::string_view line = core::pop_field(output, '\n');
    const auto pop_id = [&] { return core::Uuid::parse(core::pop_field(line, ' ')).value(); };
    const std::string_view step = core::pop_field(line, ' ');
    if (step == "stored") {
      const core::Uuid id = pop_id();
      owed[id] = line;
    } else if (step == "confirming") {
      while (!line.empty()) confirming.push_back(pop_id());
    } else if (step == "confirmed") {
      for (const core::Uuid& id : std::exchange(confirming, {})) EXPECT_EQ(owed.erase(id), 1U);
    }
  }
  return confirming;
}

TEST_F(Durability, AKillAtAnyMomentLosesAndRepeatsNothing) {
  std::random_device random;
  Records owed;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    // Some kills aim at the opening of the queue, and some at its very creation.
    if (round % 12 == 0) {
      std::filesystem::remove(path_);
      owed.clear();
    }
    test::Process child({test::program_path("durability_test_child"), path_});
    if (round % 6 == 0) {
      while (child.running() && child.output().empty()) std::this_thread::yield();
    } else {
      ASSERT_TRUE(child.wait_for_output("stored")) << child.output();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 12'000));
    child.signal(SIGKILL);
    ASSERT_EQ(child.wait(), -SIGKILL) << child.output();

    const std::vector<core::Uuid> in_doubt = replay(child.output(), owed);
    ASSERT_TRUE(open());
    const Records found = on_disk();
    if (!in_doubt.empty() && !found.contains(in_doubt.front())) {
      for (const core::Uuid& id : in_doubt) owed.erase(id);
    }

    ASSERT_TRUE(std::includes(found.begin(), found.end(), owed.begin(), owed.end()));
    // An enqueue may have committed without living to say so; a confirm is all or nothing.
    ASSERT_LE(found.size(), owed.size() + (in_doubt.empty() ? 1 : 0));
    std::set<std::string> payloads;
    for (const auto& [id, payload] : found) ASSERT_TRUE(payloads.insert(payload).second);
    owed = found;
  }
  EXPECT_EQ(connect(path_, test::kQueueKey)->value<std::string>("PRAGMA integrity_check"), "ok");
}

// The child opens a queue of the first version, which is written anew before the first record is
// stored, and is killed at any moment of that or soon after.
TEST_F(Durability, AKillWhileAnOldQueueIsWrittenAnewLosesNothing) {
  constexpr int64_t kRecords = 300;
  constexpr int64_t kPayloadBytes = 40'000;
  const std::filesystem::path pristine = dir_ / "pristine.db";
  test::make_first_version_queue(pristine, kRecords, kPayloadBytes);
  Records before;
  for (int64_t i = 1; i <= kRecords; ++i) {
    before[core::Uuid::parse(fmt::format("00000000-0000-7000-8000-{:012x}", i)).value()] =
        test::first_version_payload(i, kPayloadBytes);
  }

  std::random_device random;
  std::chrono::microseconds writing_anew{};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // What an earlier round's kill left of a new file stays, to be cleared away.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path_.native() + suffix);
    std::filesystem::copy_file(pristine, path_, std::filesystem::copy_options::overwrite_existing);
    test::Process child({test::program_path("durability_test_child"), path_});
    ASSERT_TRUE(child.wait_for_output("opening")) << child.output();
    if (round == 0) {
      // Lets the first round run to its first record, to learn how long the rewriting takes.
      const auto began = std::chrono::steady_clock::now();
      ASSERT_TRUE(child.wait_for_output("stored")) << child.output();
      writing_anew = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - began);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(
          random() % static_cast<uint64_t>(writing_anew.count() * 5 / 4 + 1)));
    }
    child.signal(SIGKILL);
    ASSERT_EQ(child.wait(), -SIGKILL) << child.output();

    Records owed = before;
    const std::vector<core::Uuid> in_doubt = replay(child.output(), owed);
    ASSERT_TRUE(open());
    EXPECT_FALSE(std::filesystem::exists(path_.native() + ".new"));
    const Records found = on_disk();
    if (!in_doubt.empty() && !found.contains(in_doubt.front())) {
      for (const core::Uuid& id : in_doubt) owed.erase(id);
    }
    ASSERT_TRUE(std::includes(found.begin(), found.end(), owed.begin(), owed.end()));
    ASSERT_LE(found.size(), owed.size() + (in_doubt.empty() ? 1 : 0));
  }
  EXPECT_EQ(connect(path_, test::kQueueKey)->value<std::string>("PRAGMA integrity_check"), "ok");
}

TEST_F(Durability, AFileThatCannotGrowRefusesNewRecordsAndKeepsTheRest) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  const auto lift = [&] {
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
  };
  const core::ScopeExit lift_at_last(lift);
  const rlimit small{.rlim_cur = 1024 * 1024, .rlim_max = before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  survives_a_full_disk(lift);
}

// Gives this process mounts of its own, by way of a user namespace where that is what it takes.
bool enter_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t user = geteuid();
    const gid_t group = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << user << ' ' << user << " 1";
    std::ofstream("/proc/self/gid_map") << group << ' ' << group << " 1";
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(Durability, AFullDiskRefusesNewRecordsAndKeepsTheRest) {
  const char* const disk = dir_.path().c_str();
  if (!enter_mount_namespace() || mount("tmpfs", disk, "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "this user may not mount a small disk";
  }
  const core::ScopeExit unmount([&] { umount(disk); });
  survives_a_full_disk([&] { ASSERT_EQ(mount(nullptr, disk, nullptr, MS_REMOUNT, "size=9m"), 0); });
}

TEST_F(Durability, ADamagedPageGivesAnErrorAndNeverAWrongRecord) {
  Records stored;
  const KeptConsent consent{std::string(20'000, 'c'), 1};
  {
    QueueStore store = open().value();
    // Some span several pages, as pictures do.
    for (char letter = 'a'; letter < 'i'; ++letter) {
      const std::string payload(letter % 2 ? 300 : 20'000, letter);
      stored[store.enqueue(ItemKind::AppUsage, payload, 1).value()] = payload;
    }
    ASSERT_TRUE(store.save_consent(consent.body, consent.fetched_at));
  }
  const std::string sound = core::read_file(path_).value();

  for (size_t at = kPageSize / 2; at < sound.size(); at += kPageSize) {
    SCOPED_TRACE(at / kPageSize + 1);
    std::string damaged = sound;
    damaged[at] ^= 1;
    test::put_file(path_, damaged);
    if (auto store = open()) {
      const auto kept = store->last_consent();
      EXPECT_TRUE(!kept || *kept == consent);
      // Leases of no length, so that each finds every record.
      if (const auto items = store->lease_where(LeaseFilter::any(), 100, INT64_MAX, 0, 0)) {
        Records leased;
        for (const QueuedItem& item : *items) leased[item.id] = item.payload;
        EXPECT_TRUE(leased == stored);
      }
      // As the handle leases: the payloads afterwards, one at a time.
      if (auto lease = store->lease_without_payloads(LeaseFilter::any(), 100, INT64_MAX, 0, 0)) {
        Records leased;
        for (QueuedItem& item : lease->items) {
          std::vector<QueuedItem> one;
          one.push_back(std::move(item));
          auto read = store->read_payloads(std::move(one));
          if (!read) break;
          for (const QueuedItem& each : *read) leased[each.id] = each.payload;
        }
        EXPECT_TRUE(leased.size() < stored.size() || leased == stored);
      }
    }

    // The damage has not spread: with the one bit put right, every record is there.
    std::string mended = core::read_file(path_).value();
    if (mended.compare(at - 16, 32, damaged, at - 16, 32) == 0) mended[at] = sound[at];
    test::put_file(path_, mended);
    EXPECT_TRUE(on_disk() == stored);
  }
}

}  // namespace
}  // namespace vemlar::queue::store
