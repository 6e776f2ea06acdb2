// The upload drain and a purge that could not finish.

#include <atomic>
#include <chrono>

#include <gmock/gmock.h>

#include "upload/drain.h"
#include "upload/purge.h"
#include "upload/upload_fixture.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;

struct DrainWithPendingPurge : testing::Test, test::UploadFixture {
  DrainWithPendingPurge() { purge::set_dir(dir.path()); }
  ~DrainWithPendingPurge() override {
    stop.latch();
    EXPECT_TRUE(test::eventually([&] { return ended.load(); }));
  }

  core::Task<> run(DeviceClient own_client) {
    co_await run_drain_loop(std::move(own_client), queue.handle(), gate, session, stop);
    ended = true;
  }

  test::TempDir dir;
  pipeline::SharedGate gate;
  session::SharedSession session;
  core::Notification stop;
  std::atomic<bool> ended = false;
};

TEST_F(DrainWithPendingPurge, SendsNothingUntilTheWithdrawnDataIsGone) {
  const core::Uuid usb =
      add(queue::ItemKind::UsbDevice, R"({"action":"connected","name":"Key","kind":"storage"})");
  add_screenshot();
  test::alter_queue(queue.path(),
                    "CREATE TRIGGER refuse BEFORE DELETE ON outbox WHEN old.kind = 'screenshot' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime.block_on(purge_withdrawn(*queue, {consent::ConsentScope::Screenshots})));

  runtime.spawn(run(new_client()));
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(clock.wait_for_alarms());
    clock.advance(1min);
  }
  ASSERT_TRUE(clock.wait_for_alarms());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(server.requests().empty());

  test::alter_queue(queue.path(), "DROP TRIGGER refuse;");
  clock.advance(1min);
  ASSERT_TRUE(clock.wait_for_alarms());
  EXPECT_THAT(org.intake.ids(), testing::ElementsAre(usb));
  EXPECT_TRUE(queue.rows().empty());
}

}  // namespace
}  // namespace vemlar::upload
