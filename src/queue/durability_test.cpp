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

TEST_F(Durability, AFileThatCannotGrowRefusesNewRecordsAndKeepsTheRest) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  const auto lift = [&] {
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
  };
  const core::ScopeExit lift_at_last(lift);
  const rlimit small{.rlim_cur = 400 * 1024, .rlim_max = before.rlim_max};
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
  if (!enter_mount_namespace() || mount("tmpfs", disk, "tmpfs", 0, "size=400k") != 0) {
    GTEST_SKIP() << "this user may not mount a small disk";
  }
  const core::ScopeExit unmount([&] { umount(disk); });
  survives_a_full_disk([&] { ASSERT_EQ(mount(nullptr, disk, nullptr, MS_REMOUNT, "size=9m"), 0); });
}

TEST_F(Durability, ADamagedPageGivesAnErrorAndNeverAWrongRecord) {
  Records stored;
  const KeptConsent consent{std::string(3'000, 'c'), 1};
  {
    QueueStore store = open().value();
    for (char letter = 'a'; letter < 'i'; ++letter) {
      const std::string payload(letter % 2 ? 300 : 3'000, letter);
      stored[store.enqueue(ItemKind::AppUsage, payload, 1).value()] = payload;
    }
    ASSERT_TRUE(store.save_consent(consent.body, consent.fetched_at));
  }
  const std::string sound = core::read_file(path_).value();

  constexpr size_t kPageSize = 1024;
  for (size_t at = kPageSize / 2; at < sound.size(); at += kPageSize) {
    SCOPED_TRACE(at / kPageSize + 1);
    std::string damaged = sound;
    damaged[at] ^= 1;
    test::put_file(path_, damaged);
    if (auto store = open()) {
      const auto kept = store->last_consent();
      EXPECT_TRUE(!kept || *kept == consent);
      if (const auto items = store->lease_where(LeaseFilter::any(), 100, INT64_MAX, 1'000, 0)) {
        Records leased;
        for (const QueuedItem& item : *items) leased[item.id] = item.payload;
        EXPECT_TRUE(leased == stored);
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
