// Recording goes on while a long backlog of screenshots drains: the queue thread never stays in
// one command long enough for the capture loop's enqueues to fill its channel.

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "upload/upload.h"
#include "upload/upload_fixture.h"

namespace vemlar::upload {
namespace {

TEST(Backlog, ARecorderIsNeverTurnedAwayWhileThousandsOfScreenshotsDrain) {
  constexpr int64_t kBacklog = 2'000;
  // The largest leases and packs that the server may ask for.
  constexpr PacksWire kLimits{.max_bytes = 64 * 1024 * 1024, .max_shots = 1'000};
  test::UploadFixture agent;
  ingest::ScreenshotQueueItem shot{1920, 1080, "jpeg", 16'000,
                                   core::base64_encode(std::string(16'000, 'p'))};
  shot.thumb_base64 = core::base64_encode("thumbnail");
  agent.queue.close();
  test::fill_queue_with(agent.queue.path(), kBacklog, queue::ItemKind::Screenshot,
                        json::write(shot), agent.clock.wall_ms() - kBacklog);
  agent.queue.open();

  // The capture loop's pace; only the refusals are counted, never the times.
  std::atomic<bool> drained = false;
  std::vector<std::string> refusals;
  int stored = 0;
  std::jthread recorder([&] {
    while (!drained) {
      const auto id = agent.runtime.block_on(
          agent.queue->enqueue(queue::ItemKind::ActiveWindow, R"({"appName":"Mail"})"));
      if (id) {
        ++stored;
      } else {
        refusals.emplace_back(queue::actor::text(id.error()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  while (agent.runtime.block_on(agent.queue->kind_stats(queue::ItemKind::Screenshot))->count > 0) {
    ASSERT_TRUE(agent.runtime.block_on(
        drain_with_packs(agent.client, *agent.queue, {}, kLimits, 60, /*forced=*/true)));
  }
  drained = true;
  recorder.join();

  EXPECT_THAT(refusals, ::testing::IsEmpty());
  EXPECT_GT(stored, 0);
  size_t screenshots = 0;
  for (const auto& record : agent.org.intake.records()) screenshots += record.picture.size() > 0;
  EXPECT_EQ(screenshots, size_t{kBacklog});
}

}  // namespace
}  // namespace vemlar::upload
