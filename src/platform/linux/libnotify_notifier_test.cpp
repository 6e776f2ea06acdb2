#include "platform/linux/libnotify_notifier.h"

#include <unistd.h>

#include <fcntl.h>
#include <latch>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "testing/notification_server.h"
#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

using test::NotificationServer;
using testing::ElementsAre;
using testing::FieldsAre;

bool receives(const NotificationServer& server, size_t count) {
  return test::eventually([&] { return server.received().size() == count; });
}

TEST(LibnotifyNotifier, SendsTheTitleAsItIsAndTheBodyAsText) {
  NotificationServer server;
  LibnotifyNotifier notifier;
  notifier.show("R&D <now>", "It's \"<a href='https://evil.test'>R&amp;D</a>\"\n— ok");
  notifier.show("broken \xff", "broken \xc3");
  notifier.show("", "");
  ASSERT_TRUE(receives(server, 3));
  EXPECT_THAT(
      server.received(),
      ElementsAre(
          FieldsAre("Vemlar", "R&D <now>",
                    "It's \"&lt;a href='https://evil.test'&gt;R&amp;amp;D&lt;/a&gt;\"\n— ok"),
          FieldsAre("Vemlar", "broken \uFFFD", "broken \uFFFD"), FieldsAre("Vemlar", "", "")));
}

TEST(LibnotifyNotifier, AsksForASoundOfTheThemeOnlyWhenTold) {
  NotificationServer server;
  LibnotifyNotifier notifier;
  notifier.show_with_sound("chime", "", "message-new-instant");
  notifier.show("quiet", "");
  ASSERT_TRUE(receives(server, 2));
  EXPECT_THAT(server.sounds(), ElementsAre("message-new-instant", ""));
}

TEST(LibnotifyNotifier, DoesNotWaitForAStuckServer) {
  std::latch unstuck(1);
  NotificationServer server([&] { unstuck.wait(); });
  LibnotifyNotifier notifier;
  testing::internal::CaptureStderr();
  notifier.show("first", "");
  EXPECT_TRUE(receives(server, 1));
  notifier.show("second", "");
  unstuck.count_down();
  EXPECT_TRUE(receives(server, 2));
  // A call that had waited would have run out of time and said so.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LibnotifyNotifier, FindsAServerThatStartsLateOrStartsAgain) {
  const test::TempDir dir;
  const core::UniqueFd own_stderr(dup(STDERR_FILENO));
  dup2(core::open_file(dir / "log", O_WRONLY | O_CREAT)->get(), STDERR_FILENO);
  LibnotifyNotifier notifier;
  notifier.show("unheard", "");
  EXPECT_TRUE(test::eventually([&] {
    return core::read_file(dir / "log")->contains("vemlar-agent: could not show a notification: ");
  }));
  dup2(own_stderr.get(), STDERR_FILENO);

  for (int start = 0; start < 2; ++start) {
    const NotificationServer server;
    notifier.show("heard", "");
    EXPECT_TRUE(receives(server, 1));
  }
}

}  // namespace
}  // namespace vemlar::platform
